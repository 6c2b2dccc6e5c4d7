"""The build step of the Python package kerv: the project's CMake builds the
module kerv._kerv (the target kerv_python), and setuptools packs it into the
package kerv (python/kerv: __init__.py, its stubs __init__.pyi and py.typed). The metadata is in pyproject.toml.

KERV_CMAKE_BUILD_DIR names a configured CMake build folder to take the module
from, built there first if it is out of date, instead of configuring one of
the package's own (the CTest case python_wheel uses its build folder).
CMAKE_BUILD_PARALLEL_LEVEL sets the number of compile jobs, as for cmake.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (SOURCE / "CMakeLists.txt").read_text()
    return re.search(r"project\(kerv VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds the module with CMake instead of compiling sources itself."""

    def build_extension(self, ext):
        given = os.environ.get("KERV_CMAKE_BUILD_DIR")
        if given:
            build = pathlib.Path(given).resolve()
        else:
            build = pathlib.Path(self.build_temp).resolve() / "cmake"
            self.spawn(["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                        "-DKERV_TESTS=OFF", "-DKERV_BENCH=OFF", "-DKERV_PYTHON=ON",
                        f"-DPython_EXECUTABLE={sys.executable}"])
        command = ["cmake", "--build", str(build), "--target", "kerv_python"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            command.append(f"-j{os.cpu_count() or 1}")
        self.spawn(command)
        # The module's name carries the ABI of the Python it was built for.
        suffix = subprocess.run([sys.executable, "-c", "import sysconfig; print(sysconfig.get_config_var('EXT_SUFFIX'))"],
                                check=True, capture_output=True, text=True).stdout.strip()
        built = build / "python" / "kerv" / f"_kerv{suffix}"
        if not built.is_file():
            sys.exit(f"setup.py: {built} was not built; is {build} a build of kerv for {sys.executable} "
                     "with pybind11 and the Python headers (pybind11-dev, python3-dev)?")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    ext_modules=[Extension("kerv._kerv", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # setuptools' scratch files apart from a CMake folder named build.
    options={"build": {"build_base": "build-wheel"}},
)
