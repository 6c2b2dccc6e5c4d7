#!/usr/bin/env bash
# Every example of the README and of doc/*.md runs as shown: each line
# "    $ kerv ..." is run in a scratch folder that
# holds the files of examples/ both at its top and as examples/, as the
# installed share/kerv holds them (and nothing of tests/, which is not
# installed); the indented lines after it, when there are any, are what it
# must print on standard output, or on standard error (blanks and tabs
# compared as one blank). An example that cannot read a file it names fails
# unless the page shows that message.
# Usage: docs_examples.sh KERV_BINARY SOURCE_DIR
set -u
kerv_binary=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
ln -s "$kerv_binary" "$scratch/bin/kerv"
status=0
checked=0
normalise() { sed -e 's/[[:space:]]\+/ /g' -e 's/ $//'; }
for page in "$source/README.md" "$source"/doc/*.md; do
  mapfile -t lines < "$page"
  for ((i = 0; i < ${#lines[@]}; ++i)); do
    line=${lines[i]}
    [[ $line == '    $ kerv '* ]] || continue
    command=${line#'    $ '}
    expected=""
    for ((j = i + 1; j < ${#lines[@]}; ++j)); do
      next=${lines[j]}
      [[ $next == '    $ '* ]] && break
      [[ -z $next || $next == '    '* ]] || break
      expected+="${next#    }"$'\n'
    done
    work="$scratch/run"
    rm -rf "$work" && mkdir -p "$work"
    cp -r "$source/examples/." "$work/" && cp -r "$source/examples" "$work/examples"
    got=$(cd "$work" && PATH="$scratch/bin:$PATH" SOURCE_DATE_EPOCH=0 bash -c "$command" 2>"$scratch/stderr")
    both="$got"$'\n'"$(cat "$scratch/stderr")"
    checked=$((checked + 1))
    shown=$(printf '%s' "$expected" | normalise | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
    # What the page shows is standard output, or standard error after it
    # (a message), or both.
    if [ -n "$(printf '%s' "$expected" | tr -d '[:space:]')" ] &&
       [ "$(printf '%s\n' "$got" | normalise)" != "$shown" ] &&
       [ "$(cat "$scratch/stderr" | normalise)" != "$shown" ] &&
       [ "$(printf '%s\n' "$both" | normalise | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')" != "$shown" ]; then
      printf '%s:%d: %s\n--- shown\n%s--- printed\n%s\n' "${page#"$source"/}" $((i + 1)) "$command" "$expected" "$both"
      status=1
    elif grep -qE 'cannot (be )?read|cannot open|No such file' "$scratch/stderr" &&
         ! grep -qE 'cannot (be )?read|cannot open|No such file' <<<"$expected"; then
      printf '%s:%d: %s\n--- names a file that is not where the reader stands\n%s\n' \
        "${page#"$source"/}" $((i + 1)) "$command" "$(cat "$scratch/stderr")"
      status=1
    fi
  done
done
echo "$checked examples run"
exit $status
