#!/usr/bin/env bash
# Installs the Debian packages a command needs, with apt-get, when any is
# missing; packages already present are left alone, and then nothing needs
# root.
#
#   scripts/install-deps.sh main   the main job: its build and the simulated phone
#   scripts/install-deps.sh all    every workflow of the test command (the default)
#
# A list may name a package of another architecture, as `libfoo-dev:armhf`
# (the cross build's libraries); as root, that architecture is added to
# dpkg's foreign ones first when it is not there yet.
#
# A line may add `command=NAME`: the package is not needed when that command
# is already on the PATH (a Node.js installed from elsewhere brings its own
# npm, and conflicts with Debian's npm package).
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
  while read -r name extra _; do
    case "$name" in ''|'#'*) continue ;; esac
    case "$extra" in
      command=*) command -v "${extra#command=}" >/dev/null 2>&1 && continue ;;
    esac
    packages+=("$name")
  done <"$list"
done

# An unqualified name is this machine's own package (or an architecture-
# independent one): a Multi-Arch library installed for another architecture
# only does not count. A qualified name is looked up as it stands.
native_arch=$(dpkg --print-architecture)
installed() { # NAME
  local status arch
  while read -r status arch; do
    [ "$status" = installed ] || continue
    case "$1" in *:*) return 0 ;; esac
    [ "$arch" = "$native_arch" ] || [ "$arch" = all ] && return 0
  done < <(dpkg-query -W -f='${db:Status-Status} ${Architecture}\n' "$1" 2>/dev/null)
  return 1
}

missing=()
for name in "${packages[@]}"; do
  installed "$name" || missing+=("$name")
done
[ ${#missing[@]} -gt 0 ] || exit 0

# The architectures the missing packages name that dpkg does not know yet.
new_archs=()
for name in "${missing[@]}"; do
  case "$name" in
    *:*)
      arch=${name##*:}
      [ "$arch" = "$native_arch" ] || dpkg --print-foreign-architectures | grep -qxF "$arch" ||
        [[ " ${new_archs[*]} " == *" $arch "* ]] || new_archs+=("$arch")
      ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}" >&2
  for arch in "${new_archs[@]}"; do
    echo "$arch packages need that architecture first: dpkg --add-architecture $arch" >&2
  done
  echo "install them as root (apt-get install ${missing[*]}), or set MMI_SKIP_DEPS=1 if they are there another way" >&2
  exit 1
fi
for arch in "${new_archs[@]}"; do
  echo "adding the $arch architecture to dpkg" >&2
  dpkg --add-architecture "$arch"
done
echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Also fetches the package lists of an architecture just added.
apt-get update -q >&2
apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
