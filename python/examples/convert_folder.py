#!/usr/bin/env python3
"""Converts every delta file under a folder with dask.distributed.

    convert_folder.py FOLDER OUT                    # numbered BMPs, one folder each
    convert_folder.py FOLDER OUT --gif              # one GIF each
    convert_folder.py FOLDER OUT --scheduler tcp://host:8786

Each FOLDER/a/b.dlt (any case of .dlt) becomes OUT/a/b/000.PIC, 001.PIC, ...
(or OUT/a/b.gif). Without --scheduler a LocalCluster of --workers processes
runs on this machine; with it, the workers of that cluster do, and every
worker must see FOLDER and OUT under the same paths (a shared file system).
A file that fails is reported and the others go on: the report lists, for
each file, the pictures written, whether its delta data was complete, and
the message if any (--report FILE writes it as JSON). The exit status is
0 when every file converted whole, 3 when some data ended inside a frame
(every complete frame was written) and 1 when any file failed.

Each file is converted with one thread (jobs=1): the cluster's workers are
one process per core with one thread each, so that every core converts a
file and no two compete for the GIL between frames.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import sys
from pathlib import Path
from typing import Dict, List, Optional


def find_delta_files(folder: Path) -> List[Path]:
    """Every *.dlt under `folder`, in any case, in name order."""
    return sorted(path for path in folder.rglob("*")
                  if path.suffix.lower() == ".dlt" and path.is_file())


def convert_one(source: str, target: str, gif: bool, template: str) -> Dict:
    """Converts one file on a worker: its report, never an exception."""
    import varnock  # on the worker

    report: Dict = {"file": source, "pictures": 0, "complete": False, "message": None,
                    "text": None}
    try:
        if gif:
            Path(target).parent.mkdir(parents=True, exist_ok=True)
            made = varnock.animate(source, target, jobs=1)
        else:
            Path(target).mkdir(parents=True, exist_ok=True)
            made = varnock.convert(source, target + os.sep, template, jobs=1)
        report.update(pictures=made.pictures, complete=made.complete)
    except varnock.Error as error:
        report.update(message=error.name, text=str(error),
                      pictures=getattr(error, "pictures_written", 0))
    except Exception as error:  # noqa: BLE001 -- one file never stops the job
        report.update(message=type(error).__name__, text=str(error))
    if report["message"] and not gif:
        # A file that gave no picture leaves no empty folder behind.
        with contextlib.suppress(OSError):
            os.rmdir(target)
    return report


def target_for(source: Path, folder: Path, out: Path, gif: bool) -> Path:
    relative = source.relative_to(folder).with_suffix("")
    return out / (str(relative) + ".gif") if gif else out / relative


def run(folder: Path, out: Path, gif: bool = False, template: str = "%03d.PIC",
        scheduler: Optional[str] = None, workers: Optional[int] = None) -> List[Dict]:
    """Converts every delta file under `folder`: one report per file, in name order."""
    from dask.distributed import Client, LocalCluster, as_completed

    sources = find_delta_files(folder)
    if scheduler:
        client = Client(scheduler)
        cluster = None
    else:
        # This machine's cluster listens on the loopback address alone,
        # its HTTP servers too (they would take port 8787 on every interface).
        cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1,
                               processes=True, host="127.0.0.1",
                               dashboard_address="127.0.0.1:0",
                               worker_dashboard_address="127.0.0.1:0")
        client = Client(cluster)
    try:
        futures = client.map(convert_one, [str(s) for s in sources],
                             [str(target_for(s, folder, out, gif)) for s in sources],
                             gif=gif, template=template, pure=False)
        reports = {}
        # Results come with their completion, not one round trip each.
        for _, report in as_completed(futures, with_results=True):
            reports[report["file"]] = report
            print(describe(report), file=sys.stderr)
        return [reports[str(s)] for s in sources]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def counted(count: int, word: str) -> str:
    """ "1 picture", "2 pictures", as varnock-cli says them."""
    return f"{count} {word}" + ("" if count == 1 else "s")


def describe(report: Dict) -> str:
    if report["message"]:
        return f"{report['file']}: {report['text']} ({counted(report['pictures'], 'picture')})"
    whole = "" if report["complete"] else ", the data ends inside a frame"
    return f"{report['file']}: {counted(report['pictures'], 'picture')}{whole}"


def exit_status(reports: List[Dict]) -> int:
    if any(report["message"] for report in reports):
        return 1
    return 3 if any(not report["complete"] for report in reports) else 0


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=Path, help="where the delta files are")
    parser.add_argument("out", type=Path, help="where the pictures go")
    parser.add_argument("--gif", action="store_true", help="one GIF per file instead of pictures")
    parser.add_argument("--template", default="%03d.PIC", help="the pictures' name template")
    parser.add_argument("--scheduler", help="a dask scheduler's address; default: a LocalCluster")
    parser.add_argument("--workers", type=int, help="LocalCluster processes; default: one a core")
    parser.add_argument("--report", type=Path, help="write the reports to this JSON file")
    args = parser.parse_args(argv)
    if not args.folder.is_dir():
        parser.error(f"{args.folder} is no folder")
    reports = run(args.folder.resolve(), args.out.resolve(), args.gif, args.template,
                  args.scheduler, args.workers)
    if args.report:
        args.report.write_text(json.dumps(reports, indent=2) + "\n")
    failed = sum(1 for report in reports if report["message"])
    print(f"{counted(len(reports), 'file')}, {failed} failed, "
          f"{counted(sum(report['pictures'] for report in reports), 'picture')}", file=sys.stderr)
    return exit_status(reports)


if __name__ == "__main__":
    sys.exit(main())
