"""What the Python tests share: varnock-cli and delta files made with varnock.encode."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

import pytest

import varnock
import support

HERE = Path(__file__).resolve().parent


def _cli_path():
    given = os.environ.get("VARNOCK_CLI")
    if given:
        return given
    built = HERE.parents[1] / "build" / "cli" / "varnock-cli"
    return str(built) if built.exists() else shutil.which("varnock-cli")


@pytest.fixture(scope="session")
def cli():
    """Runs varnock-cli with the arguments given; the CompletedProcess."""
    path = _cli_path()
    if not path:
        pytest.skip("varnock-cli is not built")

    def run(*args, check=True):
        done = subprocess.run([path, *map(str, args)], capture_output=True, text=True)
        if check and done.returncode != 0:
            raise AssertionError(f"varnock-cli {args} exited {done.returncode}: {done.stderr}")
        return done

    return run


@pytest.fixture
def make_delta(tmp_path):
    """Encodes pictures into tmp_path/NAME with varnock.encode: the path."""

    def make(frames, name="a.dlt", element_bytes=2, palette=None):
        path = tmp_path / name
        varnock.encode(path, frames, support.palette() if palette is None else palette,
                       element_bytes=element_bytes)
        return path

    return make
