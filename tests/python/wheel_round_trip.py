"""The package as a user gets it: the wheel that pyproject.toml builds,
installed into a fresh venv, the pytest suite run against the installed
module, and pip uninstall leaving nothing behind.

    python3 wheel_round_trip.py SOURCE_DIR CMAKE_BUILD_DIR SCRATCH_DIR

The wheel takes the module from CMAKE_BUILD_DIR (KERV_CMAKE_BUILD_DIR of
setup.py), so that no second build of the project is made; the sources are
copied to SCRATCH_DIR first, where setuptools writes its files. Exits with 77
(skipped) when a Debian package that it needs is missing, naming it.
"""

import os
import pathlib
import shutil
import subprocess
import sys

SKIP = 77


def run(args, **kwargs):
    print("+", " ".join(map(str, args)), flush=True)
    done = subprocess.run(args, **kwargs)
    if done.returncode != 0:
        sys.exit(f"failed ({done.returncode}): {' '.join(map(str, args))}")
    return done


def missing_tools():
    """The Debian packages of the tools this needs that are not installed."""
    needs = {"build": "python3-build", "setuptools": "python3-setuptools", "wheel": "python3-wheel",
             "ensurepip": "python3-venv", "venv": "python3-venv"}
    missing = []
    for module, package in needs.items():
        found = subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True)
        if found.returncode != 0 and package not in missing:
            missing.append(package)
    return missing


def copy_sources(source, to):
    """The sources without git's files and without build folders."""
    def ignored(folder, names):
        skip = {".git", "dist", "kerv.egg-info"}
        return [n for n in names if n in skip or n.startswith("build") or
                (pathlib.Path(folder, n) / "CMakeCache.txt").exists()]
    shutil.copytree(source, to, ignore=ignored)


def main():
    source, cmake_build, scratch = map(lambda p: pathlib.Path(p).resolve(), sys.argv[1:4])
    if scratch.exists():
        shutil.rmtree(scratch)
    scratch.mkdir(parents=True)
    # Everything runs there, away from the sources, whose folder build Python
    # would take for the module build.
    os.chdir(scratch)
    missing = missing_tools()
    if missing:
        print(f"skipped: the wheel needs {', '.join(missing)} for {sys.executable} "
              "(bash tools/deps installs them)")
        return SKIP
    copy_sources(source, scratch / "src")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    env["PYTHONDONTWRITEBYTECODE"] = "1"

    run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", scratch / "dist",
         scratch / "src"], env={**env, "KERV_CMAKE_BUILD_DIR": str(cmake_build)})
    wheels = list((scratch / "dist").glob("kerv-*.whl"))
    assert len(wheels) == 1, wheels

    venv = scratch / "venv"
    run([sys.executable, "-m", "venv", "--system-site-packages", venv], env=env)
    python = venv / "bin" / "python"
    # No index: numpy, which the wheel requires, is the system's.
    run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--disable-pip-version-check", wheels[0]],
        env=env)
    site = pathlib.Path(run([python, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"],
                            env=env, capture_output=True, text=True).stdout.strip())
    installed = sorted(p.name for p in (site / "kerv").iterdir())
    assert any(n.startswith("_kerv.") and n.endswith(".so") for n in installed), installed
    assert {"__init__.py", "__init__.pyi", "py.typed"} <= set(installed), installed
    requires = run([python, "-c", "import importlib.metadata as m; print(m.requires('kerv'))"],
                   env=env, capture_output=True, text=True).stdout
    assert "numpy" in requires, requires
    # The licence travels with the wheel, in its metadata and as files.
    licence = run([python, "-c", "import importlib.metadata as m; d = m.metadata('kerv'); "
                   "print(d['License']); print(sorted(f.name for f in m.files('kerv')))"],
                  env=env, capture_output=True, text=True).stdout
    assert "BSD-3-Clause" in licence and "LICENSE" in licence and "CITATION.cff" in licence, licence

    # The suite, from outside the sources, against the installed module.
    run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", source / "tests" / "python"],
        env={**env, "KERV_MODULE_DIR": str(site / "kerv")})

    run([python, "-m", "pip", "uninstall", "-y", "--disable-pip-version-check", "kerv"], env=env)
    left = sorted(p.name for p in site.iterdir() if p.name.startswith("kerv"))
    assert not left, f"pip uninstall kerv left {left} in {site}"
    # Another kerv may be installed in the system's site-packages, which the venv sees.
    still = subprocess.run([python, "-c", "import kerv; print(kerv.__file__)"], env=env, capture_output=True,
                           text=True)
    assert still.returncode != 0 or not still.stdout.startswith(str(site)), still.stdout
    os.chdir(scratch.parent)
    shutil.rmtree(scratch)
    print("the wheel installs, passes the tests and uninstalls cleanly")
    return 0


if __name__ == "__main__":
    sys.exit(main())
