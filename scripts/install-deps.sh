#!/usr/bin/env bash
# Installs the Debian packages a command needs, with apt-get, when any is
# missing; packages already present are left alone, and then nothing needs
# root.
#
#   scripts/install-deps.sh main   the main job: its build and the simulated phone
#   scripts/install-deps.sh all    every workflow of the test command (the default)
#
# MMI_SKIP_DEPS=1 skips the check altogether (a machine without dpkg, or one
# where the packages came some other way).
set -euo pipefail
cd "$(dirname "$0")/.."

[ "${MMI_SKIP_DEPS:-}" = 1 ] && exit 0

lists=(scripts/packages-main.txt)
case "${1:-all}" in
  main) ;;
  # Every part that needs packages keeps a list of its own (packages.txt or
  # packages-*.txt beside it).
  all) mapfile -t lists < <(find . -path './build*' -prune -o -path ./.git -prune -o \
                                 -name 'packages*.txt' -type f -print | sort) ;;
  *) echo "usage: $0 [main|all]" >&2; exit 2 ;;
esac

packages=()
for list in "${lists[@]}"; do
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
    echo "missing packages: ${missing[*]}" >&2
    echo "install them as root (apt-get install ${missing[*]}), or set MMI_SKIP_DEPS=1 if they are there another way" >&2
    exit 1
  fi
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >&2
  apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
