#!/usr/bin/env bash
# The examples of the manual page as an installed kerv runs them: every file
# they name under examples/ is installed in share/kerv/examples, and each
# "kerv match" example runs there, the one of the HKLF 4 file fitting well.
# Usage: installed_examples.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null || exit 1
share="$scratch/prefix/share/kerv"
examples=$(sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$source/doc/kerv.1" | sed 's/\\-/-/g')
status=0
for name in $(grep -o 'examples/[A-Za-z0-9_.-]*[A-Za-z0-9]' <<<"$examples" | sort -u); do
    [ -f "$share/$name" ] || { echo "not installed: $name"; status=1; }
done
while IFS= read -r command; do
    work="$scratch/run" && rm -rf "$work" && cp -r "$share" "$work"
    if ! out=$(cd "$work" && PATH="$scratch/prefix/bin:$PATH" bash -c "$command" 2>&1); then
        printf 'failed: %s\n%s\n' "$command" "$out"
        status=1
    elif [[ $command == *.hkl ]] && ! grep -qE '^ +1 +0\.0[0-9]+ ' <<<"$out"; then
        printf 'the HKLF 4 example does not fit with R1 below 0.1: %s\n%s\n' "$command" "$out"
        status=1
    fi
done < <(grep -E '^kerv match ' <<<"$examples")
[ $status -eq 0 ] && echo "the manual page's examples run as installed"
exit $status
