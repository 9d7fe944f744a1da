#!/usr/bin/env bash
# Prints the stripped size of mmi_wifi.so for each library given, one line
# per target, e.g.:
#
#   scripts/size-report.sh                       # build/ and build-arm/
#   scripts/size-report.sh build/mmi_wifi.so build-arm/mmi_wifi.so
#
# Each library is stripped into a temporary copy with the strip of its own
# target (read from its ELF header); the built file is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."

libraries=("$@")
[ ${#libraries[@]} -gt 0 ] || libraries=(build/mmi_wifi.so build-arm/mmi_wifi.so)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
echo "mmi_wifi.so, stripped:"
for library in "${libraries[@]}"; do
  if [ ! -f "$library" ]; then
    printf '  %-8s %10s  %s\n' "?" "missing" "$library"
    status=1
    continue
  fi
  machine=$(readelf -h "$library" | sed -n 's/^ *Machine: *//p')
  case "$machine" in
    *X86-64*) target=x86-64 strip_tool=strip ;;
    ARM) target=arm strip_tool=arm-linux-gnueabihf-strip ;;
    *) target="$machine" strip_tool=strip ;;
  esac
  copy="$scratch/$target.so"
  if ! "$strip_tool" --strip-all -o "$copy" "$library"; then
    printf '  %-8s %10s  %s\n' "$target" "unstrippable" "$library"
    status=1
    continue
  fi
  printf '  %-8s %10d bytes  (%d unstripped)  %s\n' "$target" "$(stat -c %s "$copy")" \
    "$(stat -c %s "$library")" "$library"
done
exit $status
