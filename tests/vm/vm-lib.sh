# The host side that the VM tests share, sourced by tests/vm/run-vm-tests.sh
# and tests/phone-vm/run-phone-vm.sh: the empty stand-in module, the guest
# harness and the phone's driver files in the initramfs, the boot, and the
# verdict read from the serial console. The caller sets:
#   vm_name   prefix of its messages
#   work      its work directory (the console log and initramfs go there)
#   stage     the initramfs root being built
#   qemu_args_for ACCEL   a function that sets the array qemu_args to the
#                         whole qemu command line, console file included
#                         ($work/console.log) and the kernel's command line
#                         ending in $vm_append
# shellcheck shell=bash

vm_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

say() { printf '%s: %s\n' "$vm_name" "$*" >&2; }
die() {
  say "$*"
  exit 1
}

# ---------------------------------------------------------------- kernel

# Keeps of a kernel package only the image and the modules used (paths
# under lib/modules/RELEASE/kernel), in KERNEL_DIR; "complete" marks it whole.
keep_kernel() { # PACKAGE.DEB PACKAGE KERNEL_DIR MODULE...
  local deb=$1 release=${2#linux-image-} dir=$3 module
  shift 3
  rm -rf "$dir" "$dir.unpacked"
  mkdir -p "$dir/modules"
  dpkg -x "$deb" "$dir.unpacked"
  cp "$dir.unpacked/boot/vmlinuz-$release" "$dir/vmlinuz"
  for module in "$@"; do cp "$dir.unpacked/lib/modules/$release/kernel/$module" "$dir/modules/"; done
  echo "$release" >"$dir/release"
  rm -rf "$dir.unpacked"
  touch "$dir/complete"
}

# The newest kernel kept before in KERNELS, when the current one cannot be
# had. Sets kernel_dir.
use_kept_kernel() { # KERNELS REASON
  local kept
  kept=$(ls -d "$1"/linux-image-*/complete 2>/dev/null | sort -V | tail -n 1)
  [ -n "$kept" ] || die "$2, and no kernel fetched before (apt-get update may help)"
  kernel_dir=$(dirname "$kept")
  say "$2: using $(basename "$kernel_dir") fetched before"
}

# ---------------------------------------------------------------- stand-in module

modinfo_field() { /usr/sbin/modinfo -F "$2" "$1"; }

# An empty module that loads: where the phone's loads insert their own
# cfg80211.ko, the VM's real cfg80211 is already in and must stay. The kernel
# takes a relocatable object with a module record of its exact size, the
# vermagic and the module_layout version, all copied from a module of this
# kernel; no kernel headers or compiler are needed, only binutils for the
# kernel's machine (BINUTILS_PREFIX, e.g. arm-linux-gnueabihf-).
make_empty_module() { # OUTPUT NAME REFERENCE.KO [BINUTILS_PREFIX]
  local out=$1 name=$2 reference=$3 prefix=${4:-} tmp size align offset refname vermagic
  local class machine crc_bytes
  tmp=$(mktemp -d "$work/stub.XXXXXX")
  read -r size align < <("${prefix}readelf" -S -W "$reference" |
    awk '/ \.gnu\.linkonce\.this_module / { print $(NF-5), $NF }')
  size=$((16#$size))
  class=$("${prefix}readelf" -h "$reference" | awk '/Class:/ { print $2 }')
  machine=$("${prefix}readelf" -h "$reference" | sed -n 's/^ *Machine: *//p')
  crc_bytes=8
  [ "$class" = ELF32 ] && crc_bytes=4 # a version entry is an unsigned long and a name
  "${prefix}objcopy" -O binary --only-section=.gnu.linkonce.this_module "$reference" "$tmp/record"
  refname=$(modinfo_field "$reference" name)
  offset=$(grep -obUa -- "$refname" "$tmp/record" | head -n 1 | cut -d: -f1)
  vermagic=$(modinfo_field "$reference" vermagic)
  "${prefix}objcopy" -O binary --only-section=__versions "$reference" "$tmp/versions"
  local layout
  layout=$(grep -obUa module_layout "$tmp/versions" | head -n 1 | cut -d: -f1) || true
  {
    # The symbol makes a symbol table, without which a module is refused.
    # %progbits: "@" starts a comment in ARM assembly.
    printf '.section .gnu.linkonce.this_module,"aw",%%progbits\n.balign %s\n' "$align"
    printf '.globl __this_module\n__this_module:\n'
    printf '.zero %d\n.asciz "%s"\n.zero %d\n' "$offset" "$name" $((size - offset - ${#name} - 1))
    # The ARM loader refuses a module without the sections it puts its
    # branch veneers in, however empty.
    case "$machine" in
      ARM) printf '.section .plt,"ax",%%progbits\n.byte 0\n.section .init.plt,"ax",%%progbits\n.byte 0\n' ;;
    esac
    printf '.section .modinfo,"a",%%progbits\n'
    # retpoline=Y: it has no code, so nothing to warn about on the console.
    printf '.asciz "license=GPL"\n.asciz "retpoline=Y"\n.asciz "name=%s"\n.asciz "vermagic=%s"\n' \
      "$name" "$vermagic"
    if [ -n "$layout" ]; then
      dd if="$tmp/versions" of="$tmp/layout" bs=1 skip=$((layout - crc_bytes)) count=64 2>/dev/null
      printf '.section __versions,"a",%%progbits\n.balign 32\n.incbin "%s"\n' "$tmp/layout"
    fi
  } >"$tmp/module.s"
  "${prefix}as" -o "$out" "$tmp/module.s"
  rm -rf "$tmp"
}

# ---------------------------------------------------------------- initramfs

# The guest harness: PID 1, the scenario runner, its checks, the wrappers,
# the access points' configurations, the scenarios, and vm.env with the
# guest's tool path and stack modules (the arguments, KEY=VALUE).
stage_harness() { # KEY=VALUE... (after "--", the scenario files)
  local guest=$vm_lib_dir/guest setting scenario
  mkdir -p "$stage/vmtest/wrappers" "$stage/vmtest/hostapd" "$stage/vmtest/scenarios" "$stage/vmtest/stages"
  : >"$stage/vmtest/vm.env"
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    setting=$1
    printf "%s='%s'\n" "${setting%%=*}" "${setting#*=}" >>"$stage/vmtest/vm.env"
    shift
  done
  [ "${1:-}" != -- ] || shift
  cp "$guest/init" "$stage/init"
  cp "$guest/run-scenario" "$guest/checks.sh" "$guest/aps.sh" "$stage/vmtest/"
  cp "$guest"/wrappers/* "$stage/vmtest/wrappers/"
  cp "$guest"/hostapd/*.conf "$stage/vmtest/hostapd/"
  for scenario in "$@"; do cp "$scenario" "$stage/vmtest/scenarios/"; done
  chmod 755 "$stage/init" "$stage/vmtest/run-scenario" "$stage"/vmtest/wrappers/*
}

# The phone's driver files, relative to the host's working directory: the
# virtual-radio driver stands in for the chip's driver, an empty module
# for the cfg80211.ko that prima and Atheros phones load first.
stage_phone_files() { # MAC80211_HWSIM.KO REFERENCE.KO [BINUTILS_PREFIX]
  local phone=$stage/phone/system/lib/modules
  mkdir -p "$phone/ath6kl" "$phone/prima"
  cp "$1" "$phone/wlan.ko"
  cp "$1" "$phone/ath6kl/ath6kl_sdio.ko"
  cp "$1" "$phone/prima/prima_wlan.ko"
  make_empty_module "$phone/ath6kl/cfg80211.ko" vmtest_cfg80211 "$2" "${3:-}"
  cp "$phone/ath6kl/cfg80211.ko" "$phone/prima/cfg80211.ko"
}

pack_initramfs() {
  (cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.gz"
}

# ---------------------------------------------------------------- boot

# loglevel=1 keeps kernel messages from splitting report lines on the
# console; a failed scenario prints the kernel log itself.
vm_append="panic=-1 rdinit=/init loglevel=1 vmtest_verbose=${VMTEST_VERBOSE:-0}"

# Boots once with ACCEL, the whole run limited to RUN_LIMIT seconds.
# Returns 0 when the guest printed its end line, 3 when it never came up
# within BOOT_LIMIT seconds, 1 otherwise.
boot() { # ACCEL BOOT_LIMIT RUN_LIMIT
  local accel=$1 boot_limit=$2 console=$work/console.log qemu_pid waited=0
  : >"$console"
  qemu_args_for "$accel"
  timeout "$3" "${qemu_args[@]}" &
  qemu_pid=$!
  until grep -q '^VMTEST-BOOT' "$console"; do
    if ! kill -0 "$qemu_pid" 2>/dev/null || [ "$waited" -ge $((boot_limit * 10)) ]; then
      kill "$qemu_pid" 2>/dev/null || true
      wait "$qemu_pid" 2>/dev/null || true
      say "no boot within ${boot_limit} s with $accel"
      return 3
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  say "guest up with $accel after $((waited / 10)).$((waited % 10)) s"
  local run_status=0
  wait "$qemu_pid" || run_status=$?
  if [ "$run_status" -eq 124 ]; then
    say "the guest did not print its end line within the whole run's $3 s; ended it"
  fi
  grep -q '^VMTEST-END' "$console" || return 1
}

# Boots with each "ACCEL:BOOT_LIMIT" in turn until one comes up, prints the
# console, and exits with the verdict: 0 when the VM came up, every name
# given after "--" (scenarios and stages) reported its "exit" step, and no
# step failed.
run_vm() { # RUN_LIMIT ACCEL:BOOT_LIMIT... -- NAME...
  local run_limit=$1 status=3 entry name failed=0
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    entry=$1
    shift
    [ "$status" -eq 3 ] || continue
    status=0
    boot "${entry%%:*}" "${entry#*:}" "$run_limit" || status=$?
  done
  [ "${1:-}" != -- ] || shift
  tr -d '\r' <"$work/console.log" >"$work/console.txt"
  cat "$work/console.txt"
  say "whole run $((SECONDS - started)) s"
  [ "$status" -ne 3 ] || die "the VM did not come up"
  [ "$status" -eq 0 ] || die "the VM stopped before the end of the scenarios"
  for name in "$@"; do
    grep -q "^VMTEST $name exit " "$work/console.txt" || {
      say "$name did not finish"
      failed=1
    }
  done
  grep -q '^VMTEST .* FAIL' "$work/console.txt" && failed=1
  grep -Eq '^[0-9]+ passed, 0 failed$' "$work/console.txt" || failed=1
  exit "$failed"
}
