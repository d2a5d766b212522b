#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as a third-party host
# would: the component is a module exporting its three entry points only;
# every installed header compiles on its own against the installed tree (the
# host interfaces as C++17); a consumer finds the package with find_package
# and with pkg-config, loads the component and reads its identity; a consumer
# of the installed kernel walks the catalogue and the menus, and agrees with
# what the installed ddhost lists; the installed ddhost finds the installed
# component. Usage: install_test.sh BUILD SOURCE [MANPAGE]
# MANPAGE is ON when the build made the manual page (help2man was found).
set -euo pipefail
build=$1
source=$2
manpage=${3:-OFF}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*"; exit 1; }
passed=0
pass() { passed=$((passed + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null
component=$(find "$prefix" -name libTVXQNL_Z11320201.so | head -n 1)
[ -n "$component" ] || fail "the component was not installed"
expected_files=(bin/ddhost include/vantrel33/host/component_abi.h include/vantrel33/host/variant.h
                include/vantrel33/kernel/reference_kernel.h include/vantrel33/protocol/hart.h
                share/bash-completion/completions/ddhost share/zsh/vendor-completions/_ddhost
                share/fish/vendor_completions.d/ddhost.fish share/doc/ddhost/copyright
                share/doc/ddhost/changelog.gz share/doc/ddhost-dev/copyright)
[ "$manpage" = ON ] && expected_files+=(share/man/man1/ddhost.1.gz)
for f in "${expected_files[@]}"; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
for library in tvx_hostlayer tvx_kernel hart_protocol; do
  [ -n "$(find "$prefix" -name "lib$library.a")" ] || fail "lib$library.a was not installed"
done
if [ "$manpage" = ON ]; then
  page=$(man -l "$prefix/share/man/man1/ddhost.1.gz" 2>&1) || fail "man cannot show ddhost.1: $page"
  for section in NAME SYNOPSIS OPTIONS ENVIRONMENT; do
    grep -q "^$section" <<<"$page" || fail "ddhost.1 has no $section section"
  done
  grep -q -- "--device" <<<"$page" || fail "ddhost.1 does not list --device"
fi
pass

# A module: no soname, and nothing exported but the entry points.
readelf -d "$component" | grep -q SONAME && fail "the component has a soname: it is linked, not loaded"
exports=$(nm -D --defined-only "$component" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "TvxCanUnloadNow TvxCreateObject TvxGetComponentInfo " ] ||
  fail "the component exports more than its entry points: $exports"
pass

# Each installed header on its own, with only the installed tree (and the
# system's headers) to include from: the host interfaces as C++17, the kernel
# and the protocol as C++20.
include_dir="$prefix/include/vantrel33"
check_header() {  # INCLUDE_DIR HEADER: prints the header when it does not compile
  local standard=c++20
  [[ $2 == host/* ]] && standard=c++17
  printf '#include "%s"\n' "$2" |
    c++ -std="$standard" -fsyntax-only -Wall -Wextra -Werror -I"$1" -x c++ - 2>/dev/null ||
    echo "$2 ($standard)"
}
export -f check_header
headers_failed=$(cd "$include_dir" && find . -name '*.h' -printf '%P\n' | sort |
                 xargs -P 2 -I{} bash -c 'check_header "$1" {}' _ "$include_dir")
[ -z "$headers_failed" ] || fail "installed headers that do not compile on their own:" $headers_failed
pass

expected="DeviceName Vantrel / 33 / V2.04.00"
cmake -S "$source/tests/consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
out=$("$prefix/consumer/consumer")
echo "$out"
grep -qx "identity 17-50-2-1 .*" <<<"$out" || fail "find_package consumer: wrong identity"
grep -qxF "$expected" <<<"$out" || fail "find_package consumer: wrong answer"
pass

pc=$(dirname "$(find "$prefix" -name vantrel33-dd.pc | head -n 1)")
export PKG_CONFIG_PATH=$pc
pkg-config --cflags vantrel33-dd vantrel33-kernel | grep -q -- "-std=" && fail "a .pc file forces a C++ standard"
flags=$(pkg-config --cflags --libs vantrel33-dd)
the_component=$(pkg-config --variable=component vantrel33-dd)
# The host interfaces compile as C++17.
# shellcheck disable=SC2086
c++ -std=c++17 -o "$prefix/pc-consumer" "$source/tests/consumer/main.cpp" $flags
"$prefix/pc-consumer" "$the_component" | grep -qxF "$expected" || fail "pkg-config consumer"
pass

# The kernel consumer, built both ways; both walks must be the one the
# installed ddhost shows.
cmake -S "$source/tests/consumer_kernel" -B "$prefix/consumer_kernel" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer_kernel" >/dev/null
walk=$("$prefix/consumer_kernel/consumer_kernel")
echo "$walk"
standard=$(pkg-config --variable=cxx_standard vantrel33-kernel)
# shellcheck disable=SC2046
c++ -std=c++"$standard" -o "$prefix/pc-consumer-kernel" "$source/tests/consumer_kernel/main.cpp" \
  $(pkg-config --cflags --libs vantrel33-kernel)
[ "$("$prefix/pc-consumer-kernel" "$the_component")" = "$walk" ] ||
  fail "the pkg-config kernel consumer walks otherwise than the find_package one"

ddhost=$prefix/bin/ddhost
mkdir -p "$prefix/registry"
export DDHOST_REGISTRY="$prefix/registry"
listing=$("$ddhost" items)
summary=$(tail -n 1 <<<"$listing")
count_in_summary() { grep -o "[0-9]\+ $1\b" <<<"$summary" | awk '{print $1}'; }
menu=$("$ddhost" menu --json)
top_label=$(jq -r .label <<<"$menu")
top_entries=$(jq '.entries | length' <<<"$menu")
menus_reached=$(jq '[.. | objects | select(.kind == "menu") | .name] | unique | length' <<<"$menu")
want=("items $(grep -o '^[0-9]* items listed' <<<"$summary" | awk '{print $1}')"
      "commands $(count_in_summary command) announced $(grep -o 'command list [0-9]*' <<<"$summary" | awk '{print $3}')"
      "menus $(count_in_summary menu)"
      "top menu root_menu label $top_label entries $top_entries"
      "menus reached from root_menu $menus_reached")
for line in "${want[@]}"; do
  grep -qxF "$line" <<<"$walk" || fail "kernel consumer: '$line' (what ddhost shows) is not in its walk"
done
pass

"$ddhost" --version | grep -q "^ddhost [0-9]" || fail "ddhost --version"
"$ddhost" info | grep -q "Vantrel / 33" || fail "the installed ddhost did not find the installed component"
pass
echo "install test: $passed passed, 0 failed"
