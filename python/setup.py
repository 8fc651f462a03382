"""Builds varnock._varnock with the tree's CMake: the module links the same
floors as the programs, so it is built from the repository around this
folder (python/ is not built alone)."""

import os
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

# The tree around this folder; from an sdist, the tree VARNOCK_SOURCE_DIR names.
ROOT = Path(os.environ.get("VARNOCK_SOURCE_DIR") or Path(__file__).resolve().parent.parent)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (ROOT / "python" / "src" / "module.cpp").exists():
            sys.exit("varnock's module is built from its source tree: run pip or build on "
                     "python/ in a checkout, or set VARNOCK_SOURCE_DIR to the checkout")
        out = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        generator = ["-G", "Ninja"] if _have("ninja") else []
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DVARNOCK_BUILD_TESTS=OFF",
                        "-DVARNOCK_BUILD_QT=OFF", "-DVARNOCK_PYTHON=ON",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        f"-DVARNOCK_PYTHON_OUTPUT={out}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_varnock", "-j", jobs],
                       check=True)


def _have(program):
    return any(Path(folder, program).exists()
               for folder in os.environ.get("PATH", "").split(os.pathsep))


setup(packages=["varnock"], package_data={"varnock": ["py.typed", "*.pyi"]},
      ext_modules=[CMakeExtension("varnock._varnock")], cmdclass={"build_ext": CMakeBuild})
