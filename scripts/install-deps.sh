#!/usr/bin/env bash
# Installs what building and testing need, as root with apt-get, on a fresh
# Debian machine. Packages already present are left alone. Extra package
# lists (one name per line) come from the parts that need them.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ googletest libgtest-dev libgmock-dev clang libclang-rt-dev binutils file)
for list in tools/packages.txt tests/timeline/packages.txt tests/vm/packages.txt cmake/packages-arm.txt bench/packages.txt tests/hardening/packages.txt; do
  [ -f "$list" ] || continue
  while read -r name _; do
    case "$name" in ''|'#'*) ;; *) packages+=("$name") ;; esac
  done <"$list"
done

missing=()
for name in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >&2
  apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
