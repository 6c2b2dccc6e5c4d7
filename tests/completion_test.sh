#!/usr/bin/env bash
# The bash completion offers every option that `kerv help COMMAND` lists, and
# no other, for the classic run and each command; and the values of options
# that take a word from a list.
# Usage: completion_test.sh KERV_BINARY SOURCE_DIR
set -u
kerv=$1
source "$2/completion/kerv.bash"
status=0
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _kerv
    printf '%s\n' "${COMPREPLY[@]}" | sort -u
}
expect() {  # expect WHAT GOT WANTED
    if [ "$2" != "$3" ]; then
        printf '%s:\n--- completed\n%s\n--- expected\n%s\n' "$1" "$2" "$3"
        status=1
    fi
}
for command in "" enumerate match structure; do
    if [ -n "$command" ]; then usage=$("$kerv" help "$command"); words=(kerv "$command" -); else usage=$("$kerv" --help); words=(kerv -); fi
    listed=$(printf '%s\n' "$usage" | grep -oE '^  +(-[a-zA-Z], )?--[a-z0-9-]+' | grep -oE -- '-[a-zA-Z]\b|--[a-z0-9-]+' | sort -u)
    expect "the options of kerv $command" "$(complete_words "${words[@]}")" "$listed"
done
expect "--format" "$(complete_words kerv match --format '')" "$(printf '%s\n' cif csv hklf4 kerv xds)"
expect "--class" "$(complete_words kerv enumerate --class '')" "$(printf '%s\n' a b orthogonal)"
expect "the commands" "$(complete_words kerv help '')" "$(printf '%s\n' enumerate match structure)"
[ $status -eq 0 ] && echo "completion agrees with the help"
exit $status
