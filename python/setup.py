"""Builds varnock._varnock with the tree's CMake: the module links the same
floors as the programs, so it is built from the repository around this
folder (python/ is not built alone). An sdist carries that tree in tree/,
so that it builds where no checkout is."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# The tree VARNOCK_SOURCE_DIR names; else the copy an sdist carries; else
# the checkout around this folder.
if os.environ.get("VARNOCK_SOURCE_DIR"):
    ROOT = Path(os.environ["VARNOCK_SOURCE_DIR"])
elif (HERE / "tree" / "python" / "src" / "module.cpp").exists():
    ROOT = HERE / "tree"
else:
    ROOT = HERE.parent
# What the module's build does not read: the tests, fuzzing's corpus, the page.
NOT_CARRIED = ("tests", "fuzz", "web")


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
                        f"-Dpybind11_DIR={_pybind11_cmake_dir()}",
                        "-DCMAKE_BUILD_TYPE=Release", "-DVARNOCK_BUILD_TESTS=OFF",
                        "-DVARNOCK_BUILD_QT=OFF", "-DVARNOCK_BUILD_PLUGINS=OFF",
                        "-DVARNOCK_PYTHON=ON",
                        f"-DPython_EXECUTABLE={sys.executable}",
                        f"-DVARNOCK_PYTHON_OUTPUT={out}"], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_varnock", "-j", jobs],
                       check=True)


class SdistWithTree(sdist):
    """An sdist that builds without a checkout: the tree's sources in tree/."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        for relative in _tree_files(ROOT):
            if relative.split("/", 1)[0] in NOT_CARRIED:
                continue
            target = Path(base_dir, "tree", relative)
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(ROOT / relative, target)


def _tree_files(root):
    """The checkout's files (git's list); in a copy without git, every file."""
    try:
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z"], check=True,
                                capture_output=True).stdout.decode()
        names = [name for name in listed.split("\0") if name and (root / name).is_file()]
        if "CMakeLists.txt" in names:
            return names
    except (OSError, subprocess.CalledProcessError):
        pass
    return [path.relative_to(root).as_posix() for path in sorted(root.rglob("*"))
            if path.is_file() and "__pycache__" not in path.parts]


def _pybind11_cmake_dir():
    """The CMake files of the pybind11 this build runs with (the build
    environment's, or Debian's python3-pybind11), wherever it is installed."""
    try:
        import pybind11
    except ImportError:
        sys.exit("varnock's module needs pybind11 to build: pip installs it from "
                 "pyproject.toml's build requirements; offline, install Debian's "
                 "python3-pybind11 and pybind11-dev and build with --no-build-isolation")
    return pybind11.get_cmake_dir()


def _cmake_version():
    try:
        said = subprocess.run(["cmake", "--version"], capture_output=True, text=True).stdout
        return tuple(int(part) for part in said.split()[2].split(".")[:2])
    except (OSError, IndexError, ValueError):
        return None


def _build_programs():
    """cmake and ninja from the package index, for the build environment
    pip makes, unless this machine has them (Debian's cmake and
    ninja-build): the programs count, not their Python packages."""
    wanted = []
    if (_cmake_version() or (0, 0)) < (3, 25):
        wanted.append("cmake>=3.25")
    if not _have("ninja"):
        wanted.append("ninja")
    return wanted


def _have(program):
    return any(Path(folder, program).exists()
               for folder in os.environ.get("PATH", "").split(os.pathsep))


# The package with its stubs and the Dask tool (varnock.convert_folder, a module of it).
setup(packages=["varnock"], package_data={"varnock": ["py.typed", "*.pyi"]},
      ext_modules=[CMakeExtension("varnock._varnock")], setup_requires=_build_programs(),
      cmdclass={"build_ext": CMakeBuild, "sdist": SdistWithTree})
