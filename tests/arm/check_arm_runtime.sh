#!/usr/bin/env bash
# Under the emulator, an ARM program must load its C library, C++ runtime
# and their companions from the cross sysroot, where its loader comes from:
# Debian's armhf copies in the multiarch directories (brought by the
# -dev:armhf packages) are another build of the C library, which crashes
# with that loader. Libraries the sysroot lacks may come from anywhere.
#
#   check_arm_runtime.sh SYSROOT EMULATOR... -- PROGRAM [ARGUMENT...]
set -euo pipefail
sysroot=$1
shift
emulator=()
while [ "$1" != -- ]; do emulator+=("$1"); shift; done
shift

# The loader names each library as it runs its initialisers, before main;
# the program's own result does not matter here.
loaded=$("${emulator[@]}" -E LD_DEBUG=libs "$@" 2>&1 >/dev/null </dev/null |
  sed -n 's/.*calling init: //p' | sort -u) || true
[ -n "$loaded" ] || { echo "FAIL: the loader listed no library"; exit 1; }

# A path is the program's view: the emulator opens it inside the sysroot
# when the sysroot has that file, and as it stands otherwise.
status=0
while read -r path; do
  name=$(basename "$path")
  [ -e "$sysroot/lib/$name" ] || continue
  file=$sysroot$path
  [ -e "$file" ] || file=$path
  if [ "$(realpath "$file")" != "$(realpath "$sysroot/lib/$name")" ]; then
    echo "FAIL: $name loaded from $file, not from the sysroot's $sysroot/lib"
    status=1
  fi
done <<<"$loaded"
[ "$status" -ne 0 ] || echo "loaded: $(paste -s -d ' ' <<<"$loaded")"
exit "$status"
