"""Converts every delta file under a folder with dask.distributed.

    python3 -m varnock.convert_folder FOLDER OUT              # numbered BMPs, one folder each
    python3 -m varnock.convert_folder FOLDER OUT --gif        # one GIF each
    python3 -m varnock.convert_folder FOLDER OUT --scheduler tcp://host:8786

Each FOLDER/a/b.dlt (any case of .dlt) becomes OUT/a/b/000.PIC, 001.PIC, ...
(or OUT/a/b.gif). Without --scheduler a LocalCluster of --workers processes
runs on this machine; with it, the workers of that cluster do, and every
worker must see FOLDER and OUT under the same paths (a shared file system)
and run a Python that has varnock (``venv/bin/python -m dask worker ...``).

Every file gets its entry in the report, whatever became of it: the
pictures written, whether its delta data was complete, and the message if
any, a task whose worker died (KilledWorker), that no worker was left to
run or whose scheduler was lost included; the others go on (--report FILE writes it as JSON). Workers
that leave are named as they go; when the cluster has had no worker for
--no-workers-timeout seconds the files not yet converted are given up. The
partial files (``*.partial-*``) that lost tasks left beside this run's
outputs are removed at the end. The exit status is 0 when every file
converted whole, 3 when some data ended inside a frame (every complete
frame was written) and 1 when any file failed.

Each file is converted with one thread (jobs=1): the cluster's workers are
one process per core with one thread each, so that every core converts a
file and no two compete for the GIL between frames.
"""

from __future__ import annotations

import argparse
import contextlib
import fcntl
import glob
import json
import os
import sys
import threading
import time
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Set

PROGRAM = "python3 -m varnock.convert_folder"
# How long a cluster may have no worker before the files left are given up.
DEFAULT_NO_WORKERS_TIMEOUT = 60.0


def find_delta_files(folder: Path) -> List[Path]:
    """Every *.dlt under `folder`, in any case, in name order."""
    return sorted(path for path in folder.rglob("*")
                  if path.suffix.lower() == ".dlt" and path.is_file())


def _entry(source: str, message: Optional[str] = None, text: Optional[str] = None,
           pictures: int = 0, complete: bool = False) -> Dict[str, Any]:
    return {"file": source, "pictures": pictures, "complete": complete, "message": message,
            "text": text}


def convert_one(source: str, target: str, gif: bool, template: str) -> Dict[str, Any]:
    """Converts one file on a worker: its report, never an exception."""
    import varnock  # on the worker

    report = _entry(source)
    try:
        if gif:
            Path(target).parent.mkdir(parents=True, exist_ok=True)
            animated = varnock.animate(source, target, jobs=1)
            report.update(pictures=animated.pictures, complete=animated.complete)
        else:
            Path(target).mkdir(parents=True, exist_ok=True)
            converted = varnock.convert(source, target + os.sep, template, jobs=1)
            report.update(pictures=converted.pictures, complete=converted.complete)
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


def _task_failure(source: str, error: BaseException) -> Dict[str, Any]:
    """The entry of a file whose task itself failed: its worker died, or
    the worker could not run it at all."""
    name = type(error).__name__
    if name == "KilledWorker":
        text = f"the worker converting it was lost ({error})"
    elif isinstance(error, ModuleNotFoundError) and (error.name or "").startswith("varnock"):
        text = (f"{error}: the worker's Python has no varnock; start the workers with the "
                "Python it is installed for (venv/bin/python -m dask worker ...)")
    else:
        text = f"{name}: {error}" if str(error) else name
    return _entry(source, message=name, text=text)


def _cancelled(source: str, gave_up: Optional[str], client_status: str) -> Dict[str, Any]:
    """The entry of a file whose task was called off: by the watch, for want
    of workers, or by the client, once it could not reach the scheduler again."""
    if gave_up:
        return _entry(source, message="NoWorkers", text=gave_up)
    if client_status != "running":
        return _entry(source, message="SchedulerLost",
                      text="the scheduler was lost before the file was done")
    return _entry(source, message="CancelledError", text="cancelled")


def remove_stale_partials(target: Path) -> List[Path]:
    """Removes the partial files `<target>.partial-XXXXXX` that no one
    holds locked (the library locks one from its creation to its rename, so
    an unlocked one is what a killed writer left); the paths removed."""
    removed = []
    for name in glob.glob(glob.escape(str(target)) + ".partial-??????"):
        try:
            descriptor = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
        except OSError:
            continue
        try:
            if not os.path.isfile(f"/proc/self/fd/{descriptor}"):
                continue
            try:
                fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                continue  # still being written
            os.unlink(name)
            removed.append(Path(name))
        except OSError:
            pass
        finally:
            os.close(descriptor)
    return removed


class _Watch:
    """Watches the cluster's workers while the tasks run: names each one
    that leaves, and cancels what is left once there has been no worker for
    `timeout` seconds, so that a run never waits for ever."""

    def __init__(self, client: Any, pending: List[Any], timeout: float,
                 say: Callable[[str], None]) -> None:
        self.client, self.pending, self.timeout, self.say = client, pending, timeout, say
        self.lost: List[str] = []
        self.gave_up: Optional[str] = None
        self._known: Set[str] = set()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, name="convert_folder watch",
                                        daemon=True)

    def __enter__(self) -> "_Watch":
        self._known = self._workers() or set()
        self._thread.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self._stop.set()
        self._thread.join()
        # A worker lost just before the last file ended is named too.
        self._look()

    def _workers(self) -> Optional[Set[str]]:
        try:
            return set(self.client.scheduler_info()["workers"])
        except Exception:  # noqa: BLE001 -- the scheduler out of reach counts as no worker
            return None

    def _look(self) -> Optional[Set[str]]:
        """The workers now, after naming those gone since the last look."""
        workers = self._workers()
        for address in sorted(self._known - (workers or set())):
            self.lost.append(address)
            self.say(f"{PROGRAM}: lost worker {address}")
        if workers is not None:
            self._known = workers
        return workers

    def _watch(self) -> None:
        alone_since = None
        while not self._stop.wait(0.5):
            if self._look():
                alone_since = None
                continue
            now = time.monotonic()
            alone_since = alone_since or now
            if now - alone_since >= self.timeout:
                left = [future for future in self.pending if not future.done()]
                self.gave_up = (f"no worker in the cluster for {self.timeout:g} s: "
                                "given up unconverted")
                self.say(f"{PROGRAM}: the cluster has had no worker for {self.timeout:g} s; "
                         f"giving up the {counted(len(left), 'file')} not converted")
                with contextlib.suppress(Exception):
                    self.client.cancel(left)
                return


def _send_tasks_by_value() -> None:
    # Sent by name, the task could not even be unpickled on a worker whose
    # Python lacks varnock: the worker itself would die, and the files be
    # lost with no word why. Sent by value, it imports varnock when it runs,
    # and a worker without it gives each file a ModuleNotFoundError entry.
    import cloudpickle  # type: ignore[import]  # with dask.distributed

    cloudpickle.register_pickle_by_value(sys.modules[__name__])


def run(folder: Path, out: Path, gif: bool = False, template: str = "%03d.PIC",
        scheduler: Optional[str] = None, workers: Optional[int] = None,
        no_workers_timeout: float = DEFAULT_NO_WORKERS_TIMEOUT,
        say: Callable[[str], None] = lambda line: print(line, file=sys.stderr),
        ) -> List[Dict[str, Any]]:
    """Converts every delta file under `folder`: one report per file, in name
    order, whatever became of it. Each file's line, the workers lost and the
    partial files swept go to `say` as they come."""
    import dask
    from dask.distributed import Client, LocalCluster, as_completed

    _send_tasks_by_value()
    sources = find_delta_files(folder)
    targets = {str(s): target_for(s, folder, out, gif) for s in sources}
    if scheduler:
        client = Client(scheduler)
        cluster = None
    else:
        # This machine's cluster listens on the loopback address alone,
        # its HTTP servers too (they would take port 8787 on every interface).
        # Its scheduler hands a worker a file only when it has a free thread:
        # a worker that dies takes only the file it was converting with it.
        with dask.config.set({"distributed.scheduler.worker-saturation": 1.0}):
            cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1,
                                   threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address="127.0.0.1:0",
                                   worker_dashboard_address="127.0.0.1:0")
        client = Client(cluster)
    reports: Dict[str, Dict[str, Any]] = {}
    try:
        futures = client.map(convert_one, list(targets), [str(t) for t in targets.values()],
                             gif=gif, template=template, pure=False)
        source_of = {future.key: source for future, source in zip(futures, targets)}
        with _Watch(client, futures, no_workers_timeout, say) as watch:
            # Results come with their completion, not one round trip each.
            for future in as_completed(futures):
                source = source_of[future.key]
                try:
                    report = future.result()
                except Exception as error:  # noqa: BLE001 -- KilledWorker, CancelledError, ...
                    if future.cancelled() or type(error).__name__ == "CancelledError":
                        report = _cancelled(source, watch.gave_up, client.status)
                    else:
                        report = _task_failure(source, error)
                reports[source] = report
                say(describe(report))
        swept = [path for target in targets.values() for path in remove_stale_partials(target)]
        if swept:
            say(f"{PROGRAM}: removed {counted(len(swept), 'partial file')} that lost tasks "
                "left: " + ", ".join(str(path) for path in swept))
        if not gif:
            for source, report in reports.items():
                if report["message"]:
                    with contextlib.suppress(OSError):
                        os.rmdir(targets[source])
        return [reports[source] for source in targets]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def counted(count: int, word: str) -> str:
    """ "1 picture", "2 pictures", as varnock-cli says them."""
    return f"{count} {word}" + ("" if count == 1 else "s")



def describe(report: Dict[str, Any]) -> str:
    if report["message"]:
        return f"{report['file']}: {report['text']} ({counted(report['pictures'], 'picture')})"
    whole = "" if report["complete"] else ", the data ends inside a frame"
    return f"{report['file']}: {counted(report['pictures'], 'picture')}{whole}"


def exit_status(reports: List[Dict[str, Any]]) -> int:
    if any(report["message"] for report in reports):
        return 1
    return 3 if any(not report["complete"] for report in reports) else 0


def _seconds(text: str) -> float:
    value = float(text)
    if not value > 0:
        raise argparse.ArgumentTypeError(f"must be above 0, not {text}")
    return value


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog=PROGRAM, description=__doc__.splitlines()[0])
    parser.add_argument("folder", type=Path, help="where the delta files are")
    parser.add_argument("out", type=Path, help="where the pictures go")
    parser.add_argument("--gif", action="store_true", help="one GIF per file instead of pictures")
    parser.add_argument("--template", default="%03d.PIC", help="the pictures' name template")
    parser.add_argument("--scheduler", help="a dask scheduler's address; default: a LocalCluster")
    parser.add_argument("--workers", type=int, help="LocalCluster processes; default: one a core")
    parser.add_argument("--no-workers-timeout", type=_seconds, metavar="SECONDS",
                        default=DEFAULT_NO_WORKERS_TIMEOUT,
                        help="give up the files left once the cluster has had no worker this "
                             f"long (default {DEFAULT_NO_WORKERS_TIMEOUT:g})")
    parser.add_argument("--report", type=Path, help="write the reports to this JSON file")
    args = parser.parse_args(argv)
    if not args.folder.is_dir():
        parser.error(f"{args.folder} is no folder")
    try:
        import dask.distributed  # noqa: F401
    except ImportError as error:
        parser.error(f"dask.distributed is not installed ({error}); on Debian: "
                     "apt-get install python3-distributed")
    try:
        reports = run(args.folder.resolve(), args.out.resolve(), args.gif, args.template,
                      args.scheduler, args.workers, args.no_workers_timeout)
    except OSError as error:  # the scheduler out of reach
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    if args.report:
        args.report.write_text(json.dumps(reports, indent=2) + "\n")
    failed = sum(1 for report in reports if report["message"])
    print(f"{counted(len(reports), 'file')}, {failed} failed, "
          f"{counted(sum(report['pictures'] for report in reports), 'picture')}", file=sys.stderr)
    return exit_status(reports)


if __name__ == "__main__":
    # The package's own module rather than __main__, as the tests and the
    # script in examples/ use it.
    from varnock.convert_folder import main as _main

    sys.exit(_main())
