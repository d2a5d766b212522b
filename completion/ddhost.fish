# fish completion for ddhost: ddhost itself answers (ddhost __complete WORD...
# CURRENT) with its commands, options, option values and item names.
function __ddhost_complete
    set -l words (commandline -opc) (commandline -ct)
    set -l found ($words[1] __complete $words[2..-1] 2>/dev/null)
    if test "$found[1]" = ":files"
        __fish_complete_path (commandline -ct)
    else
        printf '%s\n' $found
    end
end
complete -c ddhost -f -a '(__ddhost_complete)'
