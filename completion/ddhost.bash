# bash completion for ddhost. It asks ddhost itself for its commands, their
# options and the item names, so it stays true as ddhost changes.
_ddhost() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} cmd="" i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --component | --device | --lang | --log-level | --store | --capture) ((i++)) ;;
      -*) ;;
      *) cmd=${COMP_WORDS[i]}; break ;;
    esac
  done
  case $prev in
    --component | --script | --save | --capture | --store)
      COMPREPLY=($(compgen -f -- "$cur")); return ;;
    --lang) COMPREPLY=($(compgen -W "en de fr kt" -- "$cur")); return ;;
    --device) COMPREPLY=($(compgen -W "sim sim:hart7 hartip://" -- "$cur")); return ;;
  esac
  if [[ -z $cmd ]]; then
    local commands
    commands=$(ddhost --help 2>/dev/null | awk '/^SUBCOMMANDS:/ {on = 1; next} on && NF {print $1}')
    COMPREPLY=($(compgen -W "$commands --device --component --help --version" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(ddhost "$cmd" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u)" -- "$cur"))
    return
  fi
  case $cmd in
    describe | validity | read | write | run | menu)
      COMPREPLY=($(compgen -W "$(ddhost items 2>/dev/null | awk 'NR > 1 {print $2}')" -- "$cur")) ;;
    register | unregister | save | compare | download) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}
complete -F _ddhost ddhost
