#!/usr/bin/env bash
# The engine installed with cmake --install, found by find_package(kerv) from
# the example project, builds the library examples, which print what the
# README and doc/library.md say (the readers of files among them): installs BUILD_DIR into a scratch prefix. The example asks for
# C++17; kerv::engine carries the C++20 its headers need.
# Usage: installed_library.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$source/examples" -B "$scratch/example" -DCMAKE_PREFIX_PATH="$scratch/prefix" -DCMAKE_CXX_STANDARD=17 >/dev/null
cmake --build "$scratch/example" >/dev/null
"$scratch/example/analyse"
"$scratch/example/read_files" "$source/examples/muscovite-2M1.hkl" "$source/examples/muscovite-2M1-layer.cif"
