#!/usr/bin/env bash
# Completion as each shell asks for it: bash always, zsh and fish where they
# are installed. Each case is a command line typed so far and candidates the
# completion must offer (a candidate "-X" must NOT be offered).
set -uo pipefail
ddhost=$1
source_dir=$2
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$ddhost" "$bin/ddhost"
export PATH="$bin:$PATH"
failed=0

cases=(
  "ddhost |scan upload help history"
  "ddhost sc|scan -upload"
  "ddhost --log-level |debug warn error"
  "ddhost items --kind |variable method menu"
  "ddhost history --s|--since -scan"
  "ddhost serve --device-kind |flowmeter hart7 mixed"
  "ddhost describe flow_damp|flow_damping_value"
  "ddhost read tag --l|--lang --log-level"
  "ddhost run |loop_test -flow_damping_value"
  "ddhost help up|upload"
  "ddhost --device sim:h|sim:hart7"
  "ddhost run --script $source_dir/completion/ddhost.b|$source_dir/completion/ddhost.bash"
)

# offered LIST WANTED...: each wanted candidate is in LIST (one per line), each -X is not.
offered() {
  local list=$1 shell=$2 line=$3 want
  shift 3
  for want in "$@"; do
    if [[ $want == -?* && $want != --* ]]; then
      if grep -qxF -- "${want#-}" <<<"$list"; then
        echo "$shell: '$line' offers ${want#-}, which it must not"; failed=1
      fi
    elif ! grep -qxF -- "$want" <<<"$list"; then
      echo "$shell: '$line' does not offer $want; it offers: $(tr '\n' ' ' <<<"$list")"; failed=1
    fi
  done
}

# bash: what _ddhost puts in COMPREPLY, with the part before the last word
# break put back as bash shows it.
source "$source_dir/completion/ddhost.bash"
for c in "${cases[@]}"; do
  line=${c%%|*}
  read -ra wanted <<<"${c#*|}"
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _ddhost
  cur=${line##* }
  keep=$cur
  breaks=${COMP_WORDBREAKS//[[:space:]]/}
  while [[ -n $keep && $breaks != *"${keep: -1}"* ]]; do keep=${keep%?}; done
  list=$(for r in "${COMPREPLY[@]}"; do echo "$keep$r"; done)
  offered "$list" bash "$line" "${wanted[@]}"
done

if command -v zsh >/dev/null; then
  for c in "${cases[@]}"; do
    line=${c%%|*}
    read -ra wanted <<<"${c#*|}"
    list=$(zsh -f -c '
      compadd() { while [[ $1 == -* ]]; do [[ $1 == -- ]] && { shift; break }; shift; done; print -rl -- "$@" }
      _files() { print -r -- ":files" }
      words=(${(z)1}); [[ $1 == *" " ]] && words+=("")
      CURRENT=${#words}
      source "$2/completion/_ddhost"' zsh "$line" "$source_dir")
    # zsh's own file completion stands in for ":files" here.
    if [[ $list == ":files" ]]; then list=$(compgen -f -- "${line##* }"); fi
    offered "$list" zsh "$line" "${wanted[@]}"
  done
else
  echo "zsh not installed: its completion not tried"
fi

if command -v fish >/dev/null; then
  for c in "${cases[@]}"; do
    line=${c%%|*}
    read -ra wanted <<<"${c#*|}"
    list=$(fish --no-config -c "source '$source_dir/completion/ddhost.fish'; complete -C'$line'" | cut -f1)
    offered "$list" fish "$line" "${wanted[@]}"
  done
else
  echo "fish not installed: its completion not tried"
fi

exit $failed
