#!/usr/bin/env bash
# The module as people install it, offline, against Debian's packages: pip
# from the source folder, and the wheel python3 -m build makes from its
# sdist, each into a fresh virtual environment that sees the system's NumPy
# and Pillow.
set -euo pipefail
cd "$(dirname "$0")/../.."
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check() {
  (cd "$work" && "$1" - "$OLDPWD/samples/walk.dlt" <<'PY'
import sys
import numpy as np
from PIL import Image
import varnock
with varnock.open(sys.argv[1]) as f:
    assert len(f) == 24 and f[-1].indexes.shape == (61, 81), f
with Image.open(sys.argv[1]) as image:
    assert image.n_frames == 24 and np.asarray(image).shape == (61, 81)
assert "site-packages" in varnock.__file__, varnock.__file__
print("installed varnock reads", sys.argv[1])
PY
  )
  # The Dask tool comes with the package, run by the environment's Python.
  (cd "$work" && "$1" -m varnock.convert_folder --help | grep -q '^usage: python3 -m varnock.convert_folder')
}

"$python" -m venv --system-site-packages "$work/pip"
"$work/pip/bin/pip" install -q --no-build-isolation --no-index ./python
check "$work/pip/bin/python"

# The sdist, and the wheel built from it where the checkout is out of reach:
# the sdist carries the tree the module is built from.
env -u VARNOCK_SOURCE_DIR "$python" -m build --no-isolation --outdir "$work/dist" ./python \
  >/dev/null
tar -tzf "$work"/dist/varnock-*.tar.gz | grep -x 'varnock-[^/]*/tree/python/src/module.cpp' >/dev/null
"$python" -m zipfile -l "$work"/dist/varnock-*.whl | grep -q '^varnock/convert_folder\.py '
"$python" -m venv --system-site-packages "$work/wheel"
"$work/wheel/bin/pip" install -q --no-index --no-deps "$work"/dist/varnock-*.whl
check "$work/wheel/bin/python"
