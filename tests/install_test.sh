#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as a third-party host
# would: the component exports its three entry points only; a consumer finds
# the package with find_package and with pkg-config, loads the component and
# reads its identity; the installed ddhost finds the installed component.
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install test: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
component=$(find "$prefix" -name libTVXQNL_Z11320201.so | head -n 1)
[ -n "$component" ] || fail "the component was not installed"
for f in bin/ddhost include/vantrel33/host/component_abi.h include/vantrel33/host/variant.h \
         share/bash-completion/completions/ddhost share/zsh/vendor-completions/_ddhost \
         share/fish/vendor_completions.d/ddhost.fish; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done

exports=$(nm -D --defined-only "$component" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$exports" = "TvxCanUnloadNow TvxCreateObject TvxGetComponentInfo " ] ||
  fail "the component exports more than its entry points: $exports"

expected="DeviceName Vantrel / 33 / V2.04.00"
cmake -S "$source/tests/consumer" -B "$prefix/consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/consumer" >/dev/null
out=$("$prefix/consumer/consumer")
echo "$out"
grep -qx "identity 17-50-2-1 .*" <<<"$out" || fail "find_package consumer: wrong identity"
grep -qxF "$expected" <<<"$out" || fail "find_package consumer: wrong answer"

pc=$(dirname "$(find "$prefix" -name vantrel33-dd.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs vantrel33-dd)
the_component=$(PKG_CONFIG_PATH="$pc" pkg-config --variable=component vantrel33-dd)
# shellcheck disable=SC2086
c++ -o "$prefix/pc-consumer" "$source/tests/consumer/main.cpp" $flags -ldl
"$prefix/pc-consumer" "$the_component" | grep -qxF "$expected" || fail "pkg-config consumer"

"$prefix/bin/ddhost" --version | grep -q "^ddhost [0-9]" || fail "ddhost --version"
mkdir -p "$prefix/registry"
DDHOST_REGISTRY="$prefix/registry" "$prefix/bin/ddhost" info | grep -q "Vantrel / 33" ||
  fail "the installed ddhost did not find the installed component"
echo "install test: 1 passed, 0 failed"
