#!/usr/bin/env bash
# kerv match --shard K/M, each part a process of its own (two at a time, as
# the tasks of an array job), and --merge of the shard files: byte for byte
# the table and the JSON Lines of one run of the whole. N = 10 with point
# layers and with real layers, N = 12 with point layers; N = 12 with real
# layers (about four minutes of CPU) when KERV_LONG_TESTS=1; only N = 10
# with point layers when KERV_SHARD_TEST_QUICK=1 (the sanitizers' build).
set -u
kerv=$1
synthesise=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# same NAME OBSERVED PARTS OPTIONS...: the merge of PARTS shards gives what
# the whole gives, as a table and as JSON Lines.
same() {
    local name=$1 observed=$2 parts=$3
    shift 3
    local dir="$work/$name"
    mkdir -p "$dir"
    "$kerv" match "$@" "$observed" >"$dir/whole.txt" 2>"$dir/whole.err"
    "$kerv" match "$@" --json "$observed" >"$dir/whole.json" 2>>"$dir/whole.err"
    export kerv observed dir parts
    seq 1 "$parts" | xargs -P 2 -I K sh -c '"$kerv" match "$@" --exact-groups --shard K/"$parts" "$observed" >"$dir/part-K.jsonl"' sh "$@" \
        || { echo "$name: a shard failed"; status=1; return; }
    "$kerv" match "$@" --merge "$observed" "$dir"/part-*.jsonl >"$dir/merged.txt" 2>"$dir/merged.err"
    "$kerv" match "$@" --json --merge "$observed" "$dir"/part-*.jsonl >"$dir/merged.json" 2>>"$dir/merged.err"
    for view in txt json err; do
        if ! cmp -s "$dir/whole.$view" "$dir/merged.$view"; then
            echo "$name: the merged $view differs from the whole run's:"
            diff "$dir/whole.$view" "$dir/merged.$view" | head -20
            status=1
        fi
    done
    grep -q ', [1-9][0-9]* with every observation' "$dir/whole.txt" || { echo "$name: nothing placed"; status=1; }
    echo "$name: $(grep -m1 '^candidates:' "$dir/merged.txt")"
}

"$synthesise" dioctahedral 0.39 0.0 0 0 2 4 0 2 4 4 2 0 >"$work/ten.txt"
"$synthesise" dioctahedral 0.3333 0.0 2 4 2 4 2 4 0 0 2 4 4 2 >"$work/twelve.txt"
same points-10 "$work/ten.txt" 4 --layer points --top 5
if [ "${KERV_SHARD_TEST_QUICK:-0}" != 1 ]; then
    same auto-10 "$work/ten.txt" 3
    same points-12 "$work/twelve.txt" 5 --layer points
fi
if [ "${KERV_LONG_TESTS:-0}" = 1 ]; then
    same auto-12 "$work/twelve.txt" 4
fi

# Without --exact-groups the merge gives the sum of the parts' counts as an
# upper bound, and says so.
for k in 1 2; do "$kerv" match --layer points --shard $k/2 "$work/ten.txt" >"$work/bound-$k.jsonl"; done
"$kerv" match --layer points --merge "$work/ten.txt" "$work"/bound-*.jsonl >"$work/bound.txt"
"$kerv" match --layer points --json --merge "$work/ten.txt" "$work"/bound-*.jsonl >"$work/bound.json"
grep -q 'on their lattice, at most [0-9]* groups$' "$work/bound.txt" || { echo "no 'at most' in the table"; status=1; }
grep -q '"groups_at_most":true' "$work/bound.json" || { echo "no groups_at_most in the JSON Lines"; status=1; }

[ $status -eq 0 ] && echo "the merges are the whole runs, byte for byte"
exit $status
