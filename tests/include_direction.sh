#!/usr/bin/env bash
# Dependencies run one way: src/cli may include the runs, the views, the
# files and the engine; src/run (the ranking's plan and run among them) the
# views, the files and the engine;
# src/report and src/files the engine; and the engine (src/engine,
# include/kerv) only itself. The Python module and the benchmarks use the
# runs and below, never the command line. spglib is called from one place.
set -u
cd "${1:-.}" || exit 2
status=0
check() {  # check FOLDER PATTERN WHAT: no file in FOLDER includes PATTERN
    local hits
    hits=$(grep -rnE "^#include \"($2)/" "$1" 2>/dev/null)
    if [ -n "$hits" ]; then
        printf '%s includes %s:\n%s\n' "$1" "$3" "$hits"
        status=1
    fi
}
check src/engine 'report|cli|files' 'a view, the command line or the reflection files'
check include/kerv 'report|cli|files|engine|run' 'a view, the command line, the reflection files, a run or an internal header'
check src/report 'cli|files' 'the command line or the reflection files'
check src/files 'report|cli|run' 'a view, a run or the command line'
check src/report 'run' 'a run'
check src/engine 'run' 'a run'
check src/run 'cli' 'the command line'
check python 'cli' 'the command line'
check bench 'cli' 'the command line'
# The readers are tested as the library's users call them, not through a
# command.
check tests/files 'cli' 'the command line'
# spglib keeps the error of its last call in a variable of its own: every
# call goes through src/engine/spglib_calls.*, which takes one lock.
hits=$(grep -rnE '^#include <spglib\.h>|spg_[a-z_]+\(' src include python bench 2>/dev/null |
       grep -v '^src/engine/spglib_calls\.')
if [ -n "$hits" ]; then
    printf 'spglib called outside src/engine/spglib_calls.*:\n%s\n' "$hits"
    status=1
fi
[ $status -eq 0 ] && echo "includes run one way"
exit $status
