#!/usr/bin/env bash
# Checks the .debs that cpack made in BUILD: lintian finds no error and no
# warning; the tool and the development files are split between ddhost and
# ddhost-dev; installed with dpkg they run (ddhost --version, a read from the
# simulated meter, the manual page) and a host of its own builds against
# them from the system's folders; removed and purged, nothing of them stays.
# Installs into /usr: run as root (or with sudo at hand), on a machine where
# neither package is installed. Usage: package_test.sh BUILD SOURCE
set -euo pipefail
build=$1
source=$2
fail() { echo "package test: $*"; exit 1; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

version=$(sed -n 's/^ddhost (\([^)]*\)).*/\1/p;q' "$source/packaging/changelog")
arch=$(dpkg --print-architecture)
tool=$build/ddhost_${version}_${arch}.deb
dev=$build/ddhost-dev_${version}_${arch}.deb
for deb in "$tool" "$dev"; do [ -f "$deb" ] || fail "$deb was not made"; done

# lintian says nothing: no error, no warning (information tags aside).
lint=$(lintian --fail-on error,warning "$tool" "$dev" 2>&1) ||
  fail "lintian:"$'\n'"$lint"
echo "lintian: clean"

# The split: the tool package holds no development file, the -dev package no program.
tool_files=$(dpkg-deb -c "$tool" | awk '{print $6}')
dev_files=$(dpkg-deb -c "$dev" | awk '{print $6}')
grep -E '/include/|\.a$|/cmake/|/pkgconfig/' <<<"$tool_files" &&
  fail "ddhost carries development files"
grep -E '/bin/|\.so$|/man/' <<<"$dev_files" && fail "ddhost-dev carries the tool or the component"
dpkg-deb -f "$dev" Depends | grep -qF "ddhost (= $version)" || fail "ddhost-dev does not depend on ddhost $version"

for package in ddhost ddhost-dev; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "installed"; then
    fail "$package is installed already; this test installs and purges it: remove it first (dpkg -P $package)"
  fi
done
# Whatever happens below, the packages do not stay.
trap '$sudo dpkg -P ddhost-dev ddhost >/dev/null 2>&1 || true' EXIT
$sudo dpkg -i "$tool" "$dev" >/dev/null || fail "dpkg -i failed"

[ "$(command -v ddhost)" = /usr/bin/ddhost ] || fail "ddhost is not /usr/bin/ddhost"
[ "$(ddhost --version)" = "ddhost $version" ] || fail "ddhost --version says '$(ddhost --version)'"
registry=$(mktemp -d)
# The installed component, with no registration.
read_tag=$(DDHOST_REGISTRY=$registry ddhost --device sim read tag) || fail "ddhost --device sim read tag failed"
rm -rf "$registry"
echo "$read_tag"
grep -Eq '^tag +[^ ]' <<<"$read_tag" || fail "ddhost read no tag"
[ "$(man -w ddhost)" = /usr/share/man/man1/ddhost.1.gz ] || fail "man does not find ddhost(1)"

# A host of its own finds the installed package where CMake and pkg-config look by default.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; $sudo dpkg -P ddhost-dev ddhost >/dev/null 2>&1 || true' EXIT
cmake -S "$source/tests/consumer_kernel" -B "$scratch/cmake" >/dev/null
cmake --build "$scratch/cmake" >/dev/null
"$scratch/cmake/consumer_kernel"
# shellcheck disable=SC2046
c++ -std=c++"$(pkg-config --variable=cxx_standard vantrel33-kernel)" -o "$scratch/pc" \
  "$source/tests/consumer_kernel/main.cpp" $(pkg-config --cflags --libs vantrel33-kernel)
[ "$("$scratch/pc" "$(pkg-config --variable=component vantrel33-dd)")" = "$("$scratch/cmake/consumer_kernel")" ] ||
  fail "the pkg-config consumer of the installed kernel walks otherwise than the CMake one"

# Removed, the programs and libraries go; purged, dpkg forgets both packages
# and no file or folder of theirs is left.
files=$(dpkg -L ddhost ddhost-dev | sort -u)
$sudo dpkg -r ddhost-dev ddhost >/dev/null || fail "dpkg -r failed"
[ ! -e /usr/bin/ddhost ] || fail "dpkg -r left /usr/bin/ddhost"
# No conffiles: dpkg -r left nothing for the purge but dpkg's own records.
purge=$($sudo dpkg -P ddhost-dev ddhost 2>&1) || fail "dpkg -P failed: $purge"
for package in ddhost ddhost-dev; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [ -z "$status" ] || [ "${status:0:2}" = "un" ] || [ "${status:0:2}" = "pn" ] ||
    fail "$package is still known to dpkg after purge: $status"
done
left=()
while IFS= read -r path; do
  case $path in
    # Folders the system owns, which other packages share.
    /. | /usr | /usr/bin | /usr/include | /usr/lib | /usr/lib/*-linux-gnu | /usr/share | /usr/share/doc | \
    /usr/share/man | /usr/share/man/man1 | /usr/share/bash-completion* | /usr/lib/*/cmake | \
    /usr/lib/*/pkgconfig) ;;
    *)
      # A folder another installed package owns too (the shells' completion folders) stays.
      if [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
      [ -e "$path" ] && left+=("$path") ;;
  esac
done <<<"$files"
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
echo "package test: 1 passed, 0 failed"
