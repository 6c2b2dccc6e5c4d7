# bash completion for kerv: the commands, their options and the values that
# options take from a fixed list; files elsewhere.
_kerv() {
    local cur prev words cword
    _init_completion 2>/dev/null || {
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    }
    local command=""
    case ${words[1]:-} in
        enumerate | match | structure | powder | quantify | rows | help) command=${words[1]} ;;
    esac
    local options
    case $command in
        enumerate)
            options="--json --ideal-structure --count --space-group --ideal-space-group --class --subfamily --mdo --merge-enantiomorphs -q --quiet --progress"
            case $prev in
                --progress) COMPREPLY=($(compgen -W "auto always never" -- "$cur")); return ;;
                --class) COMPREPLY=($(compgen -W "orthogonal a b" -- "$cur")); return ;;
                --subfamily) COMPREPLY=($(compgen -W "A B mixed" -- "$cur")); return ;;
                --space-group | --ideal-space-group)
                    COMPREPLY=($(compgen -W "C1 C-1 C2 Cm Cc C2/m C2/c C222(1) Cc2m C2cm Ccmm P3(1)12 P3(2)12 P6(1)22 P6(5)22" -- "$cur"))
                    return ;;
            esac ;;
        match)
            options="--layers --layer --radiation --stagger --relation --tolerance --envelope --twins --mixtures --disorder --faults --thickness --l-units --format --cell --cell-from --svg --candidates --top --json --threads --shard --exact-groups --merge -q --quiet --progress --powder"
            case $prev in
                --progress) COMPREPLY=($(compgen -W "auto always never" -- "$cur")); return ;;
                --layer) COMPREPLY=($(compgen -W "auto trioctahedral dioctahedral points" -- "$cur") $(compgen -f -X '!*.cif' -- "$cur")); return ;;
                --radiation) COMPREPLY=($(compgen -W "xray electron" -- "$cur")); return ;;
                --stagger) COMPREPLY=($(compgen -W "fit own" -- "$cur")); return ;;
                --relation) COMPREPLY=($(compgen -W "rotation reflection fit" -- "$cur")); return ;;
                --format) COMPREPLY=($(compgen -W "hklf4 xds cif csv kerv" -- "$cur")); return ;;
                --layers | --tolerance | --top | --cell | --mixtures | --shard) return ;;
            esac ;;
        structure)
            options="--input --layer --stagger --relation --tolerance --p1 -o --output --svg"
            case $prev in
                --relation) COMPREPLY=($(compgen -W "rotation reflection" -- "$cur")); return ;;
                --layer) COMPREPLY=($(compgen -W "trioctahedral dioctahedral" -- "$cur") $(compgen -f -X '!*.cif' -- "$cur")); return ;;
                --stagger | --tolerance) return ;;
            esac ;;
        powder)
            options="--polytype --rtw --chain --fractions --thickness --components --relation --layer --stagger --cell --radiation --polarisation --2theta --profile --march-dollase --zero --displacement --observed --background --sticks -o --output --json --svg --axis"
            case $prev in
                --polytype) COMPREPLY=($(compgen -W "1M 2M1 2M2 2Or 3T 6H" -- "$cur")); return ;;
                --chain) COMPREPLY=($(compgen -W "1M 2M1 2M2 2Or 3T 6H 1Md 1Md60" -- "$cur") $(compgen -f -- "$cur")); return ;;
                --thickness) COMPREPLY=($(compgen -W "inf" -- "$cur")); return ;;
                --relation) COMPREPLY=($(compgen -W "rotation reflection fit" -- "$cur")); return ;;
                --axis) COMPREPLY=($(compgen -W "2theta d q" -- "$cur")); return ;;
                --layer) COMPREPLY=($(compgen -W "trioctahedral dioctahedral" -- "$cur") $(compgen -f -X '!*.cif' -- "$cur")); return ;;
                --radiation) COMPREPLY=($(compgen -W "Cu Co Mo Fe Cr Ag" -- "$cur")); return ;;
                --polarisation) COMPREPLY=($(compgen -W "bragg-brentano debye-scherrer none" -- "$cur")); return ;;
                --rtw | --fractions | --stagger | --cell | --2theta | --profile | --march-dollase | --zero | --displacement) return ;;
            esac ;;
        quantify)
            options="--components --layer --fit --background --2theta --exclude --reference --phase --radiation --weights --json --svg"
            case $prev in
                --components) COMPREPLY=($(compgen -W "2M1(p),1Md,1M,3T 2M1,1M,3T" -- "$cur")); return ;;
                --layer) COMPREPLY=($(compgen -W "trioctahedral dioctahedral" -- "$cur") $(compgen -f -X '!*.cif' -- "$cur")); return ;;
                --radiation) COMPREPLY=($(compgen -W "Cu Co Mo Fe Cr Ag" -- "$cur")); return ;;
                --weights) COMPREPLY=($(compgen -W "auto sigma counts uniform" -- "$cur")); return ;;
                --fit | --background | --2theta | --exclude) return ;;
            esac ;;
        rows)
            options="--chain --rows --zeta --thickness --powder --layer --stagger --radiation --json -o --output --svg"
            case $prev in
                --chain) COMPREPLY=($(compgen -W "1M 2M1 2M2 2Or 3T 6H 1Md 1Md60" -- "$cur") $(compgen -f -- "$cur")); return ;;
                --layer) COMPREPLY=($(compgen -W "trioctahedral dioctahedral" -- "$cur") $(compgen -f -X '!*.cif' -- "$cur")); return ;;
                --radiation) COMPREPLY=($(compgen -W "xray electron" -- "$cur")); return ;;
                --thickness) COMPREPLY=($(compgen -W "inf" -- "$cur")); return ;;
                --rows | --zeta | --stagger) return ;;
            esac ;;
        help)
            COMPREPLY=($(compgen -W "enumerate match structure powder quantify rows" -- "$cur"))
            return ;;
        *)
            options="--json --svg"
            if [ "$cword" -eq 1 ] && [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "enumerate match structure powder quantify rows help" -- "$cur") $(compgen -f -- "$cur"))
                return
            fi
            [ "$prev" = --svg ] && { COMPREPLY=($(compgen -d -- "$cur")); return; } ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options -h --help -V --version" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _kerv kerv
