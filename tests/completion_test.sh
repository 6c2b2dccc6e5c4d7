#!/usr/bin/env bash
# The bash completion offers every option that `kerv help COMMAND` lists, and
# no other, for the classic run and each command; and the values of options
# that take a word from a list. The zsh completion reads as zsh and names the
# same options, command by command.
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
# The options of a command in the zsh completion: those of its branch of
# the case (the classic run's is '*)'), and -h, --help, -V, --version.
zsh_options() {
    local branch="        ${1:-*})"
    { echo "-h --help -V --version"; awk -v branch="$branch" '$0 == branch { on = 1; next } on { print } on && /;;/ { on = 0 }' "$2/completion/_kerv"; } |
        sed -E 's/_files -g "[^"]*"//g' | grep -oE -- "(^|[ '{,(*])--?[a-zA-Z0-9][a-z0-9-]*" | grep -oE -- '--?[a-zA-Z0-9][a-z0-9-]*' | sort -u
}
if command -v zsh >/dev/null 2>&1; then
    zsh -n "$2/completion/_kerv" || { echo "the zsh completion does not read as zsh"; status=1; }
else
    echo "zsh is not installed (tools/deps installs it): the zsh completion's syntax is not checked"
fi
for command in "" enumerate match structure powder quantify rows; do
    if [ -n "$command" ]; then usage=$("$kerv" help "$command"); words=(kerv "$command" -); else usage=$("$kerv" --help); words=(kerv -); fi
    listed=$(printf '%s\n' "$usage" | grep -oE '^  +(-[a-zA-Z], )?--[a-z0-9-]+' | grep -oE -- '-[a-zA-Z]\b|--[a-z0-9-]+' | sort -u)
    expect "the options of kerv $command" "$(complete_words "${words[@]}")" "$listed"
    expect "the zsh options of kerv $command" "$(zsh_options "$command" "$2")" "$listed"
done
expect "--format" "$(complete_words kerv match --format '')" "$(printf '%s\n' cif csv hklf4 kerv xds)"
expect "--class" "$(complete_words kerv enumerate --class '')" "$(printf '%s\n' a b orthogonal)"
expect "the commands" "$(complete_words kerv help '')" "$(printf '%s\n' enumerate match powder quantify rows structure)"
[ $status -eq 0 ] && echo "completion agrees with the help"
exit $status
