#!/usr/bin/env bash
# One check of a built mmi_wifi.so against what the phone's loader and ABI
# need: check_arm_library.sh READELF NM CHECK LIBRARY
#
#   elf           32-bit little-endian ARM, EABI 5, hard-float (the float
#                 convention of Debian's armhf libraries; see the toolchain)
#   abi           ARMv7-A, Thumb-2, at most VFPv3-D16, as the phone's armeabi-v7a
#   loadable      has its SONAME and no text relocations (refused from API 23)
#   host-linked   needs libmmi.so and defines none of its classes: the
#                 framework's own libmmi.so takes its place on the phone
#   data-sizes    exported globals have their phone-side sizes: int flags
#                 stay 32-bit, pointers are 32-bit, the buffer is whole
#   c-imports     calls from the C library are all ones the phone's C
#                 library has at API level 23 (list below)
set -euo pipefail
readelf=$1 nm=$2 check=$3 library=$4

failures=()
fail() { failures+=("$*"); }

case "$check" in
  elf)
    header=$("$readelf" -h "$library")
    grep -Eq 'Class: +ELF32$' <<<"$header" || fail "not ELF32"
    grep -Eq 'Data: +.*little endian' <<<"$header" || fail "not little endian"
    grep -Eq 'Machine: +ARM$' <<<"$header" || fail "machine is not ARM"
    grep -Eq 'Flags: .*Version5 EABI' <<<"$header" || fail "not EABI version 5"
    grep -Eq 'Flags: .*hard-float ABI' <<<"$header" || fail "not the hard-float ABI"
    ;;
  abi)
    attributes=$("$readelf" -A "$library")
    grep -Eq 'Tag_CPU_arch: v7$' <<<"$attributes" || fail "CPU architecture is not v7"
    grep -Eq 'Tag_CPU_arch_profile: Application' <<<"$attributes" || fail "not the application profile"
    grep -Eq 'Tag_THUMB_ISA_use: Thumb-2' <<<"$attributes" || fail "no Thumb-2"
    # Not more than armeabi-v7a promises: no NEON, no upper 16 VFP registers.
    if grep -Eq 'Tag_FP_arch: ' <<<"$attributes"; then
      grep -Eq 'Tag_FP_arch: VFPv3-D16$' <<<"$attributes" || fail "FPU beyond VFPv3-D16"
    fi
    if grep -Eq 'Tag_Advanced_SIMD_arch: ' <<<"$attributes"; then fail "uses NEON"; fi
    ;;
  loadable)
    dynamic=$("$readelf" -d "$library")
    grep -Eq '\(SONAME\) +Library soname: \[mmi_wifi\.so\]' <<<"$dynamic" || fail "SONAME is not mmi_wifi.so"
    if grep -Eq '\(TEXTREL\)|TEXTREL' <<<"$dynamic"; then fail "has text relocations"; fi
    ;;
  host-linked)
    needed=$("$readelf" -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    grep -qx 'libmmi.so' <<<"$needed" || fail "does not need libmmi.so"
    for ours in $(grep -E '^libmmi_|sim|gtest|gmock' <<<"$needed" || true); do
      fail "needs $ours, which no phone has"
    done
    bundled=$("$nm" -D -C --defined-only "$library" | grep -E ' (mmi_module|mmi_config|mmi_button)::' || true)
    [ -z "$bundled" ] || fail "defines the host's operations itself: $bundled"
    ;;
  data-sizes)
    symbols=$("$nm" -D -S --defined-only "$library")
    # name, size in bytes
    while read -r name size; do
      hex=$(awk -v n="$name" '$4 == n { print $2 }' <<<"$symbols")
      actual=${hex:+$((16#$hex))}
      if [ -z "$actual" ]; then
        fail "$name is not exported"
      elif [ "$actual" != "$size" ]; then
        fail "$name is $actual bytes, not $size"
      fi
    done <<'SIZES'
g_result 51200
g_module 4
g_retval 4
g_wifi_normal_en 4
g_wifi_testmode_en 4
g_iwpriv_ftm_en 4
SIZES
    ;;
  c-imports)
    # The C library calls the module makes, each checked against the phone's
    # C library at API 23. A new call fails here until it has been checked
    # there too and added. C++ library and compiler runtime symbols pass.
    reviewed=$(cat <<'CALLS'
system popen pclose fgets
sleep usleep
pthread_create pthread_detach pthread_mutex_lock pthread_mutex_unlock
sem_init sem_post sem_destroy
printf puts fputs fwrite fputc putchar fprintf stderr stdout
exit
memcpy memmove memset memcmp strcmp strncmp strlen strnlen strcpy strncpy strchr
__errno_location
CALLS
)
    while read -r name; do
      name=${name%%@*}
      case "$name" in
        _Z*|__cxa_*|__gxx_personality_v0|__aeabi_*|_Unwind_*) continue ;;  # C++ library, ARM EABI runtime
        _ITM_*|__gmon_start__) continue ;;                                   # weak, left unresolved
      esac
      grep -qw -- "$name" <<<"$reviewed" || fail "calls $name, not among the C library calls checked for API 23"
    done < <("$nm" -D --undefined-only "$library" | awk '{ print $NF }')
    ;;
  *)
    echo "unknown check: $check" >&2
    exit 2
    ;;
esac

if [ ${#failures[@]} -gt 0 ]; then
  for failure in "${failures[@]}"; do echo "$library: $check: $failure"; done
  exit 1
fi
echo "$check: ok"
