# bash completion for ddhost. ddhost itself answers (ddhost __complete WORD...
# CURRENT): its commands, their options, the values an option takes and the
# item names of the component, so this stays true as ddhost changes.
_ddhost() {
  local line=${COMP_LINE:0:COMP_POINT}
  local -a words
  read -ra words <<<"$line"
  [[ $line == *[[:space:]] ]] && words+=("")
  local cur=${words[${#words[@]}-1]}
  local IFS=$'\n'
  local -a found
  found=($("${words[0]}" __complete "${words[@]:1}" 2>/dev/null))
  if [[ ${found[0]-} == ":files" ]]; then
    COMPREPLY=($(compgen -f -- "$cur"))
    return
  fi
  # bash replaces only what follows the last word break (':' and '=' are
  # ones): drop what comes before it from each candidate.
  local breaks=${COMP_WORDBREAKS//[[:space:]]/} keep=$cur
  while [[ -n $keep && $breaks != *"${keep: -1}"* ]]; do keep=${keep%?}; done
  COMPREPLY=()
  local candidate
  for candidate in "${found[@]}"; do COMPREPLY+=("${candidate#"$keep"}"); done
}
complete -o nosort -F _ddhost ddhost 2>/dev/null || complete -F _ddhost ddhost
