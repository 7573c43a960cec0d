#include "cli/completion_script.h"

namespace tqv {

// The shape of tqv-config's bash completion; bashCompletion() fills the @WORDS@ from the
// tables of commands, options and settings.
const char *completionTemplate()
{
    return R"BASH(# bash completion for tqv-config                                        -*- shell-script -*-
# Made by `tqv-config --bash-completion` from the tables that make its help; do not edit.
# It never runs tqv-config and never touches the network: a MAC address is not completed.

_tqv_config()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "@COMMANDS@ --help --version" -- "$cur"))
        return
    fi
    local command=${COMP_WORDS[1]} options="" valued="@VALUED@" formats="" kinds=""
    case $command in
@COMMAND_CASES@
        *) return ;;
    esac

    # bash may have split NAME=VALUE at '=' (COMP_WORDBREAKS): take it as one word again.
    local name="" value="" split=0
    if [[ $cur == "=" ]]; then
        name=$prev split=1
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 2)); then
        name=${COMP_WORDS[COMP_CWORD - 2]} value=$cur split=1
    elif [[ $cur == *=* ]]; then
        name=${cur%%=*} value=${cur#*=}
    fi

    if [[ " $valued " == *" $prev "* ]]; then
        case $prev in
            --format) COMPREPLY=($(compgen -W "$formats" -- "$cur")) ;;
            --order) COMPREPLY=($(compgen -W "@ORDERS@" -- "$cur")) ;;
            --interface) COMPREPLY=($(compgen -W "$(command ls /sys/class/net 2>/dev/null)" -- "$cur")) ;;
        esac
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options --help" -- "$cur"))
        return
    fi

    # Which argument this is: the words before it, NAME = VALUE taken as one, that are
    # neither options nor their values.
    local i word args=() join=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == "=" && ${#args[@]} -gt 0 ]]; then
            args[${#args[@]} - 1]+="=" join=1
        elif ((join)); then
            args[${#args[@]} - 1]+=$word join=0
        else
            args+=("$word")
        fi
    done
    ((split)) && unset 'args[${#args[@]}-1]' # the word being typed, split at '='
    local position=0 skip=0
    for word in "${args[@]}"; do
        if ((skip)); then
            skip=0
        elif [[ " $valued " == *" $word "* ]]; then
            skip=1
        elif [[ $word != -* ]]; then
            ((position++))
        fi
    done
    local list=($kinds) kind=""
    ((${#list[@]} > 0)) && kind=${list[position < ${#list[@]} ? position : ${#list[@]} - 1]}
    case $kind in
        mac) ;; # never looked up: completing must not send anything
        file) COMPREPLY=($(compgen -f -- "$cur")) ;;
        assign)
            if [[ -n $name ]]; then
                local values=""
                case $name in
@VALUE_CASES@
                esac
                if ((split)); then
                    COMPREPLY=($(compgen -W "$values" -- "$value"))
                else
                    COMPREPLY=($(compgen -W "$values" -P "$name=" -- "$value"))
                fi
            else
                COMPREPLY=($(compgen -W "@SETTABLE@" -S "=" -- "$cur"))
                compopt -o nospace 2>/dev/null
            fi
            ;;
    esac
}
complete -F _tqv_config tqv-config
)BASH";
}

} // namespace tqv
