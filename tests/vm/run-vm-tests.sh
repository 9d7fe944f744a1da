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

vm_name=vmtest
# shellcheck source=vm-lib.sh
. "$here/vm-lib.sh"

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

fetch_kernel() {
  local package
  package=$(apt-cache depends linux-image-amd64 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }') || true
  if [ -z "$package" ]; then
    use_kept_kernel "$work/kernel" "apt-cache knows no linux-image-amd64"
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
    use_kept_kernel "$work/kernel" "apt-get download $package failed"
    return
  fi
  keep_kernel "$(ls "$work"/kernel/download/"$package"_*.deb)" "$package" "$kernel_dir" "${kModules[@]}"
  rm -rf "$work/kernel/download"
}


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

  stage_phone_files "$kernel_dir/modules/mac80211_hwsim.ko" "$kernel_dir/modules/rfkill.ko"

  mkdir -p "$stage/opt/mmi"
  for tool in mmi-host mmi_wifi.so libmmi.so libmmi_shim.so; do
    copy_program "$build/$tool" "/opt/mmi/$tool"
  done

  stage_harness VMTEST_TOOLS_PATH=/usr/sbin:/usr/bin:/bb \
    "VMTEST_STACK_MODULES=rfkill cfg80211 libarc4 mac80211 virtio_ring virtio" -- "${scenarios[@]}"
  pack_initramfs
}

# ---------------------------------------------------------------- boot

kvm_usable() { [ -c /dev/kvm ] && [ -r /dev/kvm ] && [ -w /dev/kvm ]; }

qemu_args_for() { # ACCEL
  qemu_args=(qemu-system-x86_64
    -machine pc -accel "$1" -m 768 -smp 2 -nodefaults -no-reboot
    -display none -monitor none -serial "file:$work/console.log"
    -kernel "$kernel_dir/vmlinuz" -initrd "$work/initramfs.gz"
    -append "console=ttyS0 $vm_append")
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
  kvm) accels=("kvm:$kKvmBootLimitS") ;;
  tcg) accels=("tcg:$kTcgBootLimitS") ;;
  '') if kvm_usable; then accels=("kvm:$kKvmBootLimitS" "tcg:$kTcgBootLimitS"); else accels=("tcg:$kTcgBootLimitS"); fi ;;
  *) die "VMTEST_ACCEL must be kvm or tcg" ;;
esac
names=()
for scenario in "${scenarios[@]}"; do names+=("$(basename "$scenario" .scn)"); done
run_vm "$kRunLimitS" "${accels[@]}" -- "${names[@]}"
