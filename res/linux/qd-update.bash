# bash completion for qd-update: its options, and the ports --list-ports finds.
_qd_update()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    case "$prev" in
        -p|--port)
            local ports
            ports=$(qd-update --list-ports 2>/dev/null | awk 'NR > 1 { print $1; print $2 }')
            ports+=$'\n'$(compgen -G '/dev/serial/by-id/*' 2>/dev/null)
            ports+=$'\n'auto
            COMPREPLY=($(compgen -W "$ports" -- "$cur"))
            return ;;
        --match)
            # VID:PID of the adapters plugged in (sysfs), or a pattern typed.
            local ids="" d
            for d in /sys/class/tty/*/device/..; do
                [[ -r $d/idVendor && -r $d/idProduct ]] && ids+=" $(<"$d/idVendor"):$(<"$d/idProduct")"
            done
            COMPREPLY=($(compgen -W "$ids" -- "$cur"))
            return ;;
        -f|--firmware)
            COMPREPLY=($(compgen -f -X '!*.@(txt|hex|HEX|TXT)' -- "$cur") $(compgen -d -- "$cur"))
            return ;;
        --progress)
            COMPREPLY=($(compgen -W "bar lines auto" -- "$cur"))
            return ;;
        -w|--wait)
            return ;;
        --convert|--report|--log|--trace)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        --since|--until)
            COMPREPLY=($(compgen -W "today yesterday 7d 12h" -- "$cur"))
            return ;;
        --label)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--port --match --firmware --wait --no-remember --progress --repeat --json --verbose --quiet --log --trace --list-ports --convert --report --since --until --failed --label --csv --help --version" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _qd_update qd-update
