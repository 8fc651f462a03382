"""The stubs make mypy --strict catch a wrong source, and accept the right ones."""

import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import varnock

CALLS = '''
import io
import numpy as np
import varnock
with varnock.open("a.dlt", salvage=True) as f:
    pictures = f.asarray(slice(0, 2), rgb=True)
one = varnock.imread(io.BytesIO(b""), 0)
two = varnock.open(open("a.dlt", "rb"))
three = varnock.open(np.zeros(3, np.uint8))
four = varnock.open(memoryview(b""))
varnock.open(123)
varnock.imread("a.dlt", key="1")
'''


def test_mypy_strict_flags_the_wrong_calls_alone(tmp_path):
    try:
        import mypy  # noqa: F401
    except ImportError:
        pytest.skip("mypy is not installed (Debian: python3-mypy)")
    (tmp_path / "calls.py").write_text(CALLS)
    package = Path(varnock.__file__).parent.parent
    done = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--no-incremental",
                           "--cache-dir", str(tmp_path / "cache"), "calls.py"],
                          cwd=tmp_path, capture_output=True, text=True,
                          env={"MYPYPATH": str(package), "PATH": "/usr/bin:/bin"})
    errors = [line for line in done.stdout.splitlines() if ": error:" in line]
    lines = CALLS.splitlines()
    assert sorted(int(line.split(":")[1]) for line in errors) == [
        lines.index("varnock.open(123)") + 1, lines.index('varnock.imread("a.dlt", key="1")') + 1
    ], done.stdout
