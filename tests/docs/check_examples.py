#!/usr/bin/env python3
"""Runs every example of the manual that is fenced as ```console (README.md,
docs/*.md): each `$ COMMAND` line in bash, in a fresh folder that holds the
sample (samples/walk.dlt) and varnock-cli both where a fresh build leaves it
(build/cli/varnock-cli) and on PATH, as installed. A command must exit 0,
and what the example shows after it must be what the command prints: its
lines in order, `...` standing for any number of lines, on standard output
or standard error; an example that shows nothing must print nothing.
Blocks fenced as ```sh are not run (they need a network, root, other files
or minutes); the scripts they name are checked to exist by check_links.py,
and the packages they name (dist/varnock_0.1.0_amd64.deb) must be of the
version project() in CMakeLists.txt sets.

    check_examples.py SOURCE_DIR VARNOCK_CLI
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from manual import fenced_blocks, finish, manual_files  # noqa: E402


def examples(lines):
    """(command, [shown lines]) for each `$ ` line of a console block."""
    result = []
    for line in lines:
        if line.startswith("$ "):
            result.append((line[2:], []))
        elif result:
            result[-1][1].append(line.rstrip())
        elif line.strip():
            raise ValueError(f"output before any command: {line!r}")
    return result


def shows(expected, actual):
    """Whether the lines `actual` are the lines `expected`, each `...`
    standing for any number of lines (none included)."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(shows(expected[1:], actual[i:]) for i in range(len(actual) + 1))
    return bool(actual) and actual[0] == expected[0] and shows(expected[1:], actual[1:])


def run_page(page, cli, sample):
    problems = []
    with tempfile.TemporaryDirectory(prefix="varnock-examples-") as folder:
        work = Path(folder)
        (work / "samples").mkdir()
        shutil.copy(sample, work / "samples/walk.dlt")
        for place in ("build/cli", "bin"):
            (work / place).mkdir(parents=True)
            (work / place / "varnock-cli").symlink_to(cli)
        env = dict(os.environ, PATH=f"{work / 'bin'}{os.pathsep}{os.environ.get('PATH', '')}",
                   LC_ALL="C.UTF-8")
        for first, lines in fenced_blocks(page.read_text(encoding="utf-8"), "console"):
            for command, expected in examples(lines):
                where = f"{page.name}, the block at line {first}: $ {command}"
                try:
                    run = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=work, env=env,
                                         stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
                except subprocess.TimeoutExpired:
                    problems.append(f"{where}\n  did not end within 120 s")
                    continue
                out, err = run.stdout.splitlines(), run.stderr.splitlines()
                if run.returncode != 0:
                    problems.append(f"{where}\n  exit status {run.returncode}\n  " + "\n  ".join(err[-5:]))
                elif not (shows(expected, out + err) or shows(expected, err + out)):
                    problems.append(f"{where}\n  shows:\n    " + "\n    ".join(expected)
                                    + "\n  prints:\n    " + "\n    ".join(out + err))
    return problems


PACKAGE = re.compile(r"\b(?:varnock|libvarnock\d+|libvarnock-dev|python3-varnock)[_-](\d+\.\d+\.\d+)")


def stale_versions(source, pages):
    """The package names of another version than project()'s."""
    cmake = (source / "CMakeLists.txt").read_text(encoding="utf-8")
    version = re.search(r"project\(\s*Varnock\s+VERSION\s+([\d.]+)", cmake).group(1)
    problems = []
    for page in pages:
        for number, line in enumerate(page.read_text(encoding="utf-8").splitlines(), 1):
            for match in PACKAGE.finditer(line):
                if match.group(1) != version:
                    problems.append(f"{page.relative_to(source)}:{number}: {match.group(0)}: "
                                    f"the version is {version}")
    return problems


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, cli = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    pages = manual_files(source)
    problems = []
    readme = source / "README.md"
    if not fenced_blocks(readme.read_text(encoding="utf-8"), "console"):
        problems.append("README.md: no ```console block: its examples would go unchecked")
    problems += stale_versions(source, pages)
    for page in pages:
        problems += run_page(page, cli, source / "samples/walk.dlt")
    finish(problems, "every console example of the manual runs as shown")


if __name__ == "__main__":
    main()
