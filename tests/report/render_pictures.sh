#!/usr/bin/env bash
# The pictures of the examples and of a 99-layer polytype in three
# orientations, titled with markup characters, three pictures of the
# stacking of kerv structure --svg (one of a layer CIF whose name is not
# UTF-8), two of the fit of kerv match --svg and four powder patterns (of
# a polytype and of chains, on every axis), render with rsvg-convert
# without a complaint, and every picture and the overview page are
# well-formed XML (xmllint). Both tools are needed: tools/deps installs them.
# Usage: render_pictures.sh KERV_BINARY SOURCE_DIR
set -euo pipefail
kerv=$1
source=$2
for tool in rsvg-convert xmllint; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run tools/deps" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

{ cat "$source/examples/KERV.IN"; printf '%s\n' '<&"> 99 layers' 99 '2 4 97*0'; } >"$work/KERV.IN"
"$kerv" --svg "$work/pictures" "$work/KERV.IN" "$work/KERV.OUT"

count=0
for svg in "$work"/pictures/*.svg; do
    xmllint --noout --nonet "$svg"
    if ! complaints=$(rsvg-convert --format png --output "$work/picture.png" "$svg" 2>&1) || [ -n "$complaints" ]; then
        echo "rsvg-convert on $(basename "$svg"): ${complaints:-failed}" >&2
        exit 1
    fi
    if [ "$(head -c 4 "$work/picture.png" | tail -c 3)" != PNG ]; then
        echo "rsvg-convert made no PNG of $(basename "$svg")" >&2
        exit 1
    fi
    count=$((count + 1))
done
xmllint --noout --nonet "$work/pictures/index.html"
if [ "$count" -ne 9 ]; then
    echo "expected 9 pictures (6 examples, 3 orientations), found $count" >&2
    exit 1
fi

# The stacking of kerv structure: a polytype of 2 layers and one of 6, titled
# with markup characters.
printf '%s\n' '<&"> 2M1' 2 '2 4' >"$work/ONE.IN"
"$kerv" structure --input "$work/ONE.IN" --svg "$work/2M1.svg" -o "$work/2M1.cif"
"$kerv" structure --layer trioctahedral --svg "$work/six.svg" -o "$work/six.cif" 1 1 1 1 1 1
# A layer CIF whose file name is not UTF-8: the name in the picture is made
# valid text.
odd=$'layer-\xff\xe9.cif'
cp "$source/tests/files/mica_1m.cif" "$work/$odd"
"$kerv" structure --layer "$work/$odd" --svg "$work/odd.svg" -o "$work/odd.cif" 0
# The fit of kerv match: of a twinned crystal (its domains stacked) and of a
# reflection file on its cell, with an envelope.
"$kerv" match --twins --top 1 --svg "$work/twins.svg" "$source/examples/observed-twinned-2M1.txt" >/dev/null 2>&1
"$kerv" match --envelope --top 3 --layers 2 --cell 5.3 9.18 20.0 90 95.07 90 --svg "$work/cell.svg" \
    "$source/tests/files/twomone.hkl" >/dev/null
# The powder pattern of kerv powder: alone, and drawn over a measured pattern
# (itself, scaled) with the difference, titled with markup characters.
"$kerv" powder --polytype 2M1 --svg "$work/powder.svg" -o "$work/powder.xy"
grep -v '^#' "$work/powder.xy" | awk '{ print $1, 3 * $2 + 10 }' >"$work/<&\">.xy"
"$kerv" powder --polytype 2M1 --observed "$work/<&\">.xy" --svg "$work/powder-fit.svg" --sticks >/dev/null 2>&1
# A mixture of chains, each in its colour, on an axis of d, and one
# drawn over a measured pattern on an axis of Q.
"$kerv" powder --chain 2M1 --chain '1Md' --fractions 0.6,0.4 --2theta 5:40:0.05 --axis d --svg "$work/mixture.svg" \
    -o "$work/mixture.xy"
"$kerv" powder --chain '2M1 p=0.1' --thickness 30 --observed "$work/<&\">.xy" --axis q --svg "$work/chain-fit.svg" \
    -o "$work/chain-fit.xy" 2>/dev/null
for svg in "$work/2M1.svg" "$work/six.svg" "$work/odd.svg" "$work/twins.svg" "$work/cell.svg" "$work/powder.svg" \
    "$work/powder-fit.svg" "$work/mixture.svg" "$work/chain-fit.svg"; do
    xmllint --noout --nonet "$svg"
    if ! complaints=$(rsvg-convert --format png --output "$work/picture.png" "$svg" 2>&1) || [ -n "$complaints" ]; then
        echo "rsvg-convert on $(basename "$svg"): ${complaints:-failed}" >&2
        exit 1
    fi
    if [ "$(head -c 4 "$work/picture.png" | tail -c 3)" != PNG ]; then
        echo "rsvg-convert made no PNG of $(basename "$svg")" >&2
        exit 1
    fi
done
echo "$count pictures, 3 pictures of the stacking, 2 of a fit and 4 powder patterns render as PNG; pictures and overview are well-formed XML"
