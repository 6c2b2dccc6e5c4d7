#!/usr/bin/env bash
# Every CIF kerv structure writes passes `gemmi validate`, the check of a
# CIF's syntax that checkCIF's users run first: the polytypes of both layers
# in their space groups and in P1, and a layer file with a line break and a
# byte that is not UTF-8 in its name. Skipped (77) where gemmi's program is
# missing.
# Usage: structure_cifs_validate.sh KERV_BINARY SOURCE_DIR
set -u
kerv=$1
source=$2
command -v gemmi >/dev/null 2>&1 || { echo "gemmi (the program) is missing: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
odd="$work/$(printf 'a\nb\377').cif"
cp "$source/tests/files/mica_1m.cif" "$odd"
for layer in dioctahedral trioctahedral "$odd"; do
  for rtw in "0" "2 4" "1 5" "3 3" "2 2 2" "0 1 1 1 1 1 1"; do
    for p1 in "" --p1; do
      # shellcheck disable=SC2086
      if ! "$kerv" structure --layer "$layer" $p1 $rtw -o "$work/out.cif" 2>"$work/err"; then
        echo "kerv structure --layer $layer $p1 $rtw failed: $(cat "$work/err")"
        status=1
        continue
      fi
      if ! gemmi validate "$work/out.cif" >"$work/said" 2>&1; then
        echo "gemmi validate refuses kerv structure --layer $layer $p1 $rtw: $(cat "$work/said")"
        status=1
      fi
    done
  done
done
[ $status -eq 0 ] && echo "gemmi validate passes every CIF written"
exit $status
