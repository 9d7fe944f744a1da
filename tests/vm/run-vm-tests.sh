#!/usr/bin/env bash
# Runs the module against a real Linux Wi-Fi stack: a Debian kernel in a
# small VM, mac80211_hwsim radios, hostapd serving the factory access points,
# and the real iw, iwconfig, iwlist, iwpriv, ifconfig, insmod and rmmod.
#
#   run-vm-tests.sh BUILD_DIR [SCENARIO...]
#
# BUILD_DIR holds mmi-host, mmi_wifi.so, libmmi.so and libmmi_shim.so. The
# scenarios are the *.scn files beside this script (all of them, or those
# named). Installs nothing on this machine: the kernel package is fetched
# with apt-get download and unpacked into BUILD_DIR/vm/kernel, where later
# runs find it. The packages it needs are listed in packages.txt.
#
# Environment:
#   VMTEST_ACCEL=kvm|tcg  skip the KVM probe and use this accelerator
#   VMTEST_WORK=DIR       work directory (default BUILD_DIR/vm)
#   VMTEST_VERBOSE=1      the guest prints every scenario's logs, not only
#                         those of failed scenarios
#
# Exit status 0 when the VM came up and every scenario step passed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: run-vm-tests.sh BUILD_DIR [SCENARIO...]}" && pwd)
shift
work=${VMTEST_WORK:-$build/vm}
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A stock guest has booted to our first line in 6-8 s under TCG; KVM that
# works does it in a second or two, KVM that does not never prints at all.
readonly kKvmBootLimitS=15
readonly kTcgBootLimitS=120
readonly kRunLimitS=780  # the whole run, boot included; ctest allows 900

say() { printf 'vmtest: %s\n' "$*" >&2; }
die() {
  say "$*"
  exit 1
}

# ---------------------------------------------------------------- checks

need_tools() {
  local missing=() tool
  for tool in qemu-system-x86_64 apt-get apt-cache dpkg cpio gzip as objcopy readelf ldd \
    /usr/bin/busybox /usr/bin/dash /usr/sbin/iw /usr/sbin/iwconfig /usr/sbin/iwlist \
    /usr/sbin/iwpriv /usr/sbin/hostapd /usr/sbin/ifconfig /usr/bin/kmod /usr/sbin/modinfo; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  for tool in /lib/firmware/regulatory.db-upstream /lib/firmware/regulatory.db.p7s-upstream; do
    [ -f "$tool" ] || missing+=("$tool")
  done
  for tool in mmi-host mmi_wifi.so libmmi.so libmmi_shim.so; do
    [ -f "$build/$tool" ] || missing+=("$build/$tool")
  done
  [ ${#missing[@]} -eq 0 ] ||
    die "missing: ${missing[*]} (packages: tests/vm/packages.txt; project: cmake --build)"
}

# ---------------------------------------------------------------- kernel

# The versioned image that linux-image-amd64 depends on (the -cloud flavour
# has no wireless drivers). Unpacked once; only what the VM uses is kept.
readonly kModules=(
  net/rfkill/rfkill.ko
  net/wireless/cfg80211.ko
  lib/crypto/libarc4.ko
  net/mac80211/mac80211.ko
  drivers/virtio/virtio_ring.ko
  drivers/virtio/virtio.ko
  drivers/net/wireless/mac80211_hwsim.ko
)

# A kernel fetched before, when the current one cannot be had.
use_cached_kernel() { # REASON
  local cached
  cached=$(ls -d "$work"/kernel/linux-image-*/complete 2>/dev/null | tail -n 1)
  [ -n "$cached" ] || die "$1, and no kernel fetched before (apt-get update may help)"
  kernel_dir=$(dirname "$cached")
  say "$1: using $(basename "$kernel_dir") fetched before"
}

fetch_kernel() {
  local package
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }') || true
  if [ -z "$package" ]; then
    use_cached_kernel "apt-cache knows no linux-image-amd64"
    return
  fi
  kernel_dir=$work/kernel/$package
  [ -f "$kernel_dir/complete" ] && return
  say "fetching $package"
  rm -rf "$kernel_dir" "$work/kernel/download"
  mkdir -p "$work/kernel/download"
  # As root, apt warns that it cannot drop its rights for this folder.
  if ! (cd "$work/kernel/download" && apt-get download -q "$package" >/dev/null 2>&1) &&
    ! (cd "$work/kernel/download" && apt-get download "$package"); then
    rm -rf "$work/kernel/download"
    use_cached_kernel "apt-get download $package failed"
    return
  fi
  dpkg -x "$work"/kernel/download/"$package"_*.deb "$work/kernel/unpacked"
  local release module
  release=${package#linux-image-}
  mkdir -p "$kernel_dir/modules"
  cp "$work/kernel/unpacked/boot/vmlinuz-$release" "$kernel_dir/vmlinuz"
  for module in "${kModules[@]}"; do
    cp "$work/kernel/unpacked/lib/modules/$release/kernel/$module" "$kernel_dir/modules/"
  done
  echo "$release" >"$kernel_dir/release"
  rm -rf "$work/kernel/unpacked" "$work/kernel/download"
  touch "$kernel_dir/complete"
}

# An empty module that loads: where the phone's loads insert their own
# cfg80211.ko, the VM's real cfg80211 is already in and must stay. The kernel
# takes a relocatable object with a module record of its exact size, the
# vermagic and the module_layout version, all copied from a module of this
# kernel; no kernel headers or compiler are needed.
make_empty_module() { # OUTPUT NAME REFERENCE.KO
  local out=$1 name=$2 reference=$3 tmp size align offset refname vermagic
  tmp=$(mktemp -d "$work/stub.XXXXXX")
  read -r size align < <(readelf -S -W "$reference" |
    awk '/ \.gnu\.linkonce\.this_module / { print $(NF-5), $NF }')
  size=$((16#$size))
  objcopy -O binary --only-section=.gnu.linkonce.this_module "$reference" "$tmp/record"
  refname=$(modinfo_field "$reference" name)
  offset=$(grep -obUa -- "$refname" "$tmp/record" | head -n 1 | cut -d: -f1)
  vermagic=$(modinfo_field "$reference" vermagic)
  objcopy -O binary --only-section=__versions "$reference" "$tmp/versions"
  local layout
  layout=$(grep -obUa module_layout "$tmp/versions" | head -n 1 | cut -d: -f1) || true
  {
    # The symbol makes a symbol table, without which a module is refused.
    printf '.section .gnu.linkonce.this_module,"aw",@progbits\n.balign %s\n' "$align"
    printf '.globl __this_module\n__this_module:\n'
    printf '.zero %d\n.asciz "%s"\n.zero %d\n' "$offset" "$name" $((size - offset - ${#name} - 1))
    printf '.section .modinfo,"a",@progbits\n'
    # retpoline=Y: it has no code, so nothing to warn about on the console.
    printf '.asciz "license=GPL"\n.asciz "retpoline=Y"\n.asciz "name=%s"\n.asciz "vermagic=%s"\n' \
      "$name" "$vermagic"
    if [ -n "$layout" ]; then
      dd if="$tmp/versions" of="$tmp/layout" bs=1 skip=$((layout - 8)) count=64 2>/dev/null
      printf '.section __versions,"a",@progbits\n.balign 32\n.incbin "%s"\n' "$tmp/layout"
    fi
  } >"$tmp/module.s"
  as -o "$out" "$tmp/module.s"
  rm -rf "$tmp"
}

modinfo_field() { /usr/sbin/modinfo -F "$2" "$1"; }

# ---------------------------------------------------------------- initramfs

stage=
copy_file() { # SOURCE [DEST in the image]: the file itself, symlinks followed
  local dest=${2:-$1}
  case "$dest" in /bin/* | /sbin/* | /lib/* | /lib64/*) dest=/usr$dest ;; esac
  mkdir -p "$stage$(dirname "$dest")"
  cp -L "$1" "$stage$dest"
}

copy_program() { # SOURCE [DEST]: the program and every library it loads
  copy_file "$@"
  local library
  for library in $(ldd "$1" 2>/dev/null | awk '$2 == "=>" && $3 ~ /^\// { print $3 } $1 ~ /^\// { print $1 }'); do
    case "$library" in "$build"/*) continue ;; esac # the project's own: /opt/mmi, on LD_LIBRARY_PATH
    [ -e "$stage/usr$library" ] || [ -e "$stage$library" ] || copy_file "$library"
  done
}

build_initramfs() {
  stage=$work/root
  rm -rf "$stage"
  mkdir -p "$stage"/{usr/bin,usr/sbin,usr/lib,usr/lib64,proc,sys,dev,run,tmp,bb,vmtest}
  # Debian's merged /usr, so that the libraries' and loaders' paths hold.
  ln -s usr/bin "$stage/bin"
  ln -s usr/sbin "$stage/sbin"
  ln -s usr/lib "$stage/lib"
  ln -s usr/lib64 "$stage/lib64"

  # dash is /bin/sh: busybox's own shell runs its applets ahead of PATH,
  # which would bypass the real tools and the harness's wrappers.
  copy_program /usr/bin/dash
  ln -s dash "$stage/usr/bin/sh"
  copy_program /usr/bin/busybox
  local applet
  for applet in $(/usr/bin/busybox --list); do
    [ "$applet" = sh ] || ln -s ../usr/bin/busybox "$stage/bb/$applet"
  done
  copy_program /usr/bin/kmod
  for applet in insmod rmmod lsmod modinfo; do ln -s ../bin/kmod "$stage/usr/sbin/$applet"; done
  local tool
  for tool in iw iwconfig iwlist iwpriv hostapd ifconfig; do copy_program "/usr/sbin/$tool"; done

  copy_file /lib/firmware/regulatory.db-upstream /lib/firmware/regulatory.db
  copy_file /lib/firmware/regulatory.db.p7s-upstream /lib/firmware/regulatory.db.p7s

  mkdir -p "$stage/vmtest/modules"
  cp "$kernel_dir"/modules/*.ko "$stage/vmtest/modules/"

  # The phone's driver files, relative to the host's working directory: the
  # virtual-radio driver stands in for the chip's driver, an empty module
  # for the cfg80211.ko that prima and Atheros phones load first.
  local phone=$stage/phone/system/lib/modules hwsim=$kernel_dir/modules/mac80211_hwsim.ko
  mkdir -p "$phone/ath6kl" "$phone/prima"
  cp "$hwsim" "$phone/wlan.ko"
  cp "$hwsim" "$phone/ath6kl/ath6kl_sdio.ko"
  cp "$hwsim" "$phone/prima/prima_wlan.ko"
  make_empty_module "$phone/ath6kl/cfg80211.ko" vmtest_cfg80211 "$kernel_dir/modules/rfkill.ko"
  cp "$phone/ath6kl/cfg80211.ko" "$phone/prima/cfg80211.ko"

  mkdir -p "$stage/opt/mmi"
  for tool in mmi-host mmi_wifi.so libmmi.so libmmi_shim.so; do
    copy_program "$build/$tool" "/opt/mmi/$tool"
  done

  cp "$here/guest/init" "$stage/init"
  cp "$here/guest/run-scenario" "$here/guest/checks.sh" "$stage/vmtest/"
  mkdir -p "$stage/vmtest/wrappers" "$stage/vmtest/hostapd" "$stage/vmtest/scenarios"
  cp "$here"/guest/wrappers/* "$stage/vmtest/wrappers/"
  cp "$here"/guest/hostapd/*.conf "$stage/vmtest/hostapd/"
  local scenario
  for scenario in "${scenarios[@]}"; do cp "$scenario" "$stage/vmtest/scenarios/"; done
  chmod 755 "$stage/init" "$stage/vmtest/run-scenario" "$stage"/vmtest/wrappers/*

  (cd "$stage" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 >"$work/initramfs.gz"
}

# ---------------------------------------------------------------- boot

kvm_usable() { [ -c /dev/kvm ] && [ -r /dev/kvm ] && [ -w /dev/kvm ]; }

# Boots once with ACCEL. Returns 0 when the guest printed its end line,
# 3 when it never came up within BOOT_LIMIT seconds, 1 otherwise.
boot() { # ACCEL BOOT_LIMIT
  local accel=$1 boot_limit=$2 console=$work/console.log qemu_pid waited=0
  : >"$console"
  # loglevel=1 keeps kernel messages from splitting report lines on the
  # console; a failed scenario prints the kernel log itself.
  timeout "$kRunLimitS" qemu-system-x86_64 \
    -machine pc -accel "$accel" -m 768 -smp 2 -nodefaults -no-reboot \
    -display none -monitor none -serial "file:$console" \
    -kernel "$kernel_dir/vmlinuz" -initrd "$work/initramfs.gz" \
    -append "console=ttyS0 panic=-1 rdinit=/init loglevel=1 vmtest_verbose=${VMTEST_VERBOSE:-0}" &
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
  wait "$qemu_pid" || true
  grep -q '^VMTEST-END' "$console" || return 1
}

# ---------------------------------------------------------------- main

if [ $# -gt 0 ]; then
  scenarios=()
  for name in "$@"; do
    case "$name" in */*) scenarios+=("$name") ;; *) scenarios+=("$here/scenarios/${name%.scn}.scn") ;; esac
  done
else
  scenarios=("$here"/scenarios/*.scn)
fi
for scenario in "${scenarios[@]}"; do [ -f "$scenario" ] || die "no scenario $scenario"; done

started=$SECONDS
need_tools
kernel_dir=
fetch_kernel
build_initramfs
say "kernel $(cat "$kernel_dir/release"), initramfs $(du -k "$work/initramfs.gz" | cut -f1) KiB, ready after $((SECONDS - started)) s"

case "${VMTEST_ACCEL:-}" in
  kvm | tcg) accels=("$VMTEST_ACCEL") ;;
  '') if kvm_usable; then accels=(kvm tcg); else accels=(tcg); fi ;;
  *) die "VMTEST_ACCEL must be kvm or tcg" ;;
esac
status=3
for accel in "${accels[@]}"; do
  limit=$kTcgBootLimitS
  [ "$accel" = kvm ] && limit=$kKvmBootLimitS
  status=0
  boot "$accel" "$limit" || status=$?
  [ "$status" -eq 3 ] || break
done

tr -d '\r' <"$work/console.log" >"$work/console.txt"
cat "$work/console.txt"
say "whole run $((SECONDS - started)) s"
[ "$status" -ne 3 ] || die "the VM did not come up"
[ "$status" -eq 0 ] || die "the VM stopped before the end of the scenarios"

# Every scenario must have run to its end, and nothing may have failed.
failed=0
for scenario in "${scenarios[@]}"; do
  name=$(basename "$scenario" .scn)
  grep -q "^VMTEST $name exit " "$work/console.txt" || {
    say "scenario $name did not finish"
    failed=1
  }
done
grep -q '^VMTEST .* FAIL' "$work/console.txt" && failed=1
grep -Eq '^[0-9]+ passed, 0 failed$' "$work/console.txt" || failed=1
exit "$failed"
