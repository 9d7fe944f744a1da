#!/usr/bin/env bash
# Runs the ARM build as close to a phone as this machine gets: Debian's
# 32-bit ARM kernel in qemu-system-arm with its Wi-Fi stack and
# mac80211_hwsim radios, mksh as /bin/sh and toybox first on PATH, and the
# ARM mmi-host, mmi_wifi.so and libmmi.so. It runs the x86 VM test's
# scenarios (tests/vm/scenarios) and then compares every command line the
# module can run under mksh+toybox and under dash+GNU tools in the same VM.
# See README.md here.
#
#   run-phone-vm.sh BUILD_DIR [SCENARIO...]
#
# BUILD_DIR is the ARM build (mmi-host, mmi_wifi.so, libmmi.so,
# libmmi_shim.so, and sim/bin/phone-sim of its native helper build). With
# SCENARIO names only those run. Installs nothing on this machine: the
# armhf packages come from Debian's archive with apt-get download, through
# apt state of its own, and are kept in the cache directory.
#
# Environment:
#   PHONEVM_CACHE=DIR     downloaded packages and apt state (default
#                         BUILD_DIR/phone-vm/cache); may be shared by builds
#   PHONEVM_WORK=DIR      work directory (default BUILD_DIR/phone-vm)
#   PHONEVM_EMULATOR=CMD  runs an ARM program here, for the simulated phone's
#                         runs that list the command lines (default
#                         "qemu-arm -L /usr/arm-linux-gnueabihf")
#   PHONEVM_COMPARE=0     leave the command-line comparison out
#   VMTEST_VERBOSE=1      the guest prints every scenario's logs
#
# Exit status 0 when the VM came up, every scenario step passed and every
# comparable command line agreed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
vm_tests=$(cd "$here/../vm" && pwd)
source=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run-phone-vm.sh BUILD_DIR [SCENARIO...]}" && pwd)
shift
work=${PHONEVM_WORK:-$build/phone-vm}
mkdir -p "$work"
work=$(cd "$work" && pwd)
cache=${PHONEVM_CACHE:-$work/cache}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
read -r -a emulator <<<"${PHONEVM_EMULATOR:-qemu-arm -L /usr/arm-linux-gnueabihf}"

readonly kBootLimitS=120
readonly kRunLimitS=840 # the whole run, boot included; ctest allows 900
readonly kCross=arm-linux-gnueabihf-

vm_name=phone-vm
# shellcheck source=../vm/vm-lib.sh
. "$vm_tests/vm-lib.sh"

# ---------------------------------------------------------------- checks

need_tools() {
  local missing=() tool
  for tool in qemu-system-arm "${emulator[0]}" apt-get apt-cache dpkg cpio gzip \
    "${kCross}as" "${kCross}objcopy" "${kCross}readelf" /usr/sbin/modinfo; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  for tool in mmi-host mmi_wifi.so libmmi.so libmmi_shim.so sim/bin/phone-sim; do
    [ -f "$build/$tool" ] || missing+=("$build/$tool")
  done
  [ ${#missing[@]} -eq 0 ] ||
    die "missing: ${missing[*]} (packages: tests/phone-vm/packages.txt, cmake/packages-arm.txt; project: cmake --workflow --preset phone-vm)"
  header=$("${kCross}readelf" -h "$build/mmi_wifi.so")
  grep -q 'Machine: *ARM$' <<<"$header" ||
    die "$build/mmi_wifi.so is not an ARM library: BUILD_DIR must be the ARM build (build-arm)"
}

# ---------------------------------------------------------------- packages

# The kernel is the versioned package that linux-image-armmp depends on.
# mksh, toybox and busybox are the phone's shell and toolbox side; dash,
# grep, kmod and net-tools the GNU side of the comparison; iw,
# wireless-tools and hostapd the wireless tools both sides share; the
# rest are the libraries their NEEDED entries and mmi-host's name (checked
# below): libpcre2-8-0 serves grep and mmi-host, libnettle8 mmi-host.
readonly kPackages=(
  mksh toybox busybox-static
  dash grep kmod net-tools
  iw wireless-tools hostapd wireless-regdb
  libc6 libgcc-s1 libstdc++6 libcrypt1 libiw30 libnl-3-200 libnl-genl-3-200 libnl-route-3-200
  libssl3 libpcre2-8-0 libnettle8 liblzma5 libzstd1 zlib1g
)
readonly kModules=(
  net/rfkill/rfkill.ko
  net/wireless/cfg80211.ko
  lib/crypto/libarc4.ko
  net/mac80211/mac80211.ko
  drivers/net/wireless/mac80211_hwsim.ko
)

# apt with a state of its own, for armhf only: the machine's dpkg
# configuration and package lists stay as they are.
apt_state=$cache/apt
apt_options=()
setup_apt() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$apt_state"/{lists/partial,archives/partial,sources.list.d,preferences.d}
  [ -f "$apt_state/status" ] || : >"$apt_state/status"
  local mirror=${PHONEVM_MIRROR:-http://deb.debian.org/debian}
  local security=${PHONEVM_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb [arch=armhf signed-by=$keyring] $mirror $codename main"
    echo "deb [arch=armhf signed-by=$keyring] $mirror $codename-updates main"
    echo "deb [arch=armhf signed-by=$keyring] $security $codename-security main"
  } >"$apt_state/sources.list"
  apt_options=(-o APT::Architecture=armhf -o APT::Architectures::=armhf
    -o "Dir::State::Lists=$apt_state/lists" -o "Dir::State::Status=$apt_state/status"
    -o "Dir::Cache=$apt_state" -o "Dir::Cache::archives=$apt_state/archives"
    -o "Dir::Etc::SourceList=$apt_state/sources.list"
    -o "Dir::Etc::SourceParts=$apt_state/sources.list.d"
    -o "Dir::Etc::PreferencesParts=$apt_state/preferences.d")
}

apt_update() {
  say "apt-get update (armhf package lists, into $apt_state)"
  apt-get "${apt_options[@]}" update -q >"$work/apt-update.log" 2>&1 ||
    say "apt-get update failed: $(tail -n 2 "$work/apt-update.log" | tr '\n' ' ')"
}

debs=$cache/debs
# Fetches the packages not in the cache yet. As root, apt warns that its
# sandbox user cannot write here; the download is the same.
download() { # PACKAGE...
  local wanted=() package
  for package in "$@"; do
    compgen -G "$debs/${package}_*.deb" >/dev/null || wanted+=("$package")
  done
  [ ${#wanted[@]} -gt 0 ] || return 0
  mkdir -p "$debs"
  say "fetching ${wanted[*]}"
  (cd "$debs" && apt-get "${apt_options[@]}" download -q "${wanted[@]}") >"$work/apt-download.log" 2>&1 ||
    return 1
}

fetch_packages() {
  setup_apt
  compgen -G "$apt_state/lists/*_Packages*" >/dev/null || apt_update
  kernel_package=$(apt-cache "${apt_options[@]}" depends linux-image-armmp 2>/dev/null |
    awk '/Depends: linux-image-[0-9]/ { print $2; exit }') || true
  if [ -z "$kernel_package" ]; then
    apt_update
    kernel_package=$(apt-cache "${apt_options[@]}" depends linux-image-armmp 2>/dev/null |
      awk '/Depends: linux-image-[0-9]/ { print $2; exit }') || true
  fi
  # The kernel package itself is not kept once unpacked.
  local wanted=("${kPackages[@]}")
  [ -z "$kernel_package" ] || [ -f "$cache/kernel/$kernel_package/complete" ] || wanted+=("$kernel_package")
  # A superseded version is no longer in the archive: new lists, once.
  if ! download "${wanted[@]}"; then
    apt_update
    download "${wanted[@]}" ||
      say "apt-get download failed: $(tail -n 3 "$work/apt-download.log" | tr '\n' ' ')"
  fi
  local package
  for package in "${kPackages[@]}"; do
    compgen -G "$debs/${package}_*.deb" >/dev/null || die "no $package package (see $work/apt-download.log)"
  done
  unpack_kernel
}

# Only the image and the modules used are kept, once per kernel version.
unpack_kernel() {
  local deb
  kernel_dir=$cache/kernel/$kernel_package
  [ -z "$kernel_package" ] || [ ! -f "$kernel_dir/complete" ] || return 0
  if [ -n "$kernel_package" ] && deb=$(compgen -G "$debs/${kernel_package}_*.deb" | tail -n 1); then
    keep_kernel "$deb" "$kernel_package" "$kernel_dir" "${kModules[@]}"
    rm -f "$debs/${kernel_package}"_*.deb
    return
  fi
  use_kept_kernel "$cache/kernel" "no armhf kernel package (${kernel_package:-linux-image-armmp})"
}

# ---------------------------------------------------------------- command lines

# Every command line the module can run, from the simulated phone's traces
# of a full run of each dispatcher (full-runs/*.txt; the "# mmi-host:" line
# gives the options). Each run's lines go to the guest in the order they
# ran; the ARM mmi-host runs here under user-mode emulation.
list_command_lines() {
  local script name options pids=() failed=0 pid key
  mkdir -p "$stage/vmtest/compare"
  # The same module, host and runs list the same lines: kept for later runs.
  key=$(cat "$build/mmi-host" "$build/mmi_wifi.so" "$build/libmmi.so" "$build/libmmi_shim.so" \
    "$build/sim/bin/phone-sim" "$here"/full-runs/*.txt | sha256sum | cut -d' ' -f1)
  if [ "$(cat "$work/full-runs/key" 2>/dev/null)" = "$key" ]; then
    cp "$work"/full-runs/*.lines "$stage/vmtest/compare/"
    say "command lines: as listed before for this build"
    return
  fi
  rm -rf "$work/full-runs"
  mkdir -p "$work/full-runs"
  for script in "$here"/full-runs/*.txt; do
    name=$(basename "$script" .txt)
    options=$(sed -n 's/^# mmi-host://p' "$script")
    # shellcheck disable=SC2086  # the options are words
    (MMI_TRACE_FILE=$work/full-runs/$name.trace \
      "${emulator[@]}" "$build/mmi-host" --sim --verdicts $options <"$script" \
      >"$work/full-runs/$name.out" 2>"$work/full-runs/$name.err") &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || true; done
  for script in "$here"/full-runs/*.txt; do
    name=$(basename "$script" .txt)
    [ -s "$work/full-runs/$name.trace" ] || {
      say "full run $name left no trace: $(tail -n 3 "$work/full-runs/$name.err" | tr '\n' ' ')"
      failed=1
      continue
    }
    awk -F '\t' '$3 == "system" || $3 == "popen" { print $4 }' "$work/full-runs/$name.trace" \
      >"$stage/vmtest/compare/$name.lines"
  done
  [ "$failed" -eq 0 ] || die "the full runs on the simulated phone failed"
  # Every command text in the module's tables must have been run: a row the
  # full runs miss would go uncompared.
  local missing
  missing=$(LC_ALL=C strings -a "$build/mmi_wifi.so" |
    grep -E '^ ?(insmod|rmmod|ifconfig|iwpriv|iwlist|iwconfig|iw|wl|athtestcmd|echo) ' |
    sort -u | grep -vxF -f <(cat "$stage"/vmtest/compare/*.lines) || true)
  [ -z "$missing" ] || die "command lines in mmi_wifi.so that no full run reached: $(echo "$missing" | paste -s -d '|')"
  say "command lines: $(cat "$stage"/vmtest/compare/*.lines | sort -u | wc -l) distinct, $(cat "$stage"/vmtest/compare/*.lines | wc -l) run"
  cp "$stage"/vmtest/compare/*.lines "$work/full-runs/"
  echo "$key" >"$work/full-runs/key"
}

# ---------------------------------------------------------------- initramfs

# Runs an ARM program of the unpacked userland here, to list applets.
arm_run() { "${emulator[0]}" -L "$userland" "$@"; }

build_initramfs() {
  userland=$work/userland
  rm -rf "$userland"
  mkdir -p "$userland"
  local package deb
  for package in "${kPackages[@]}"; do
    deb=$(compgen -G "$debs/${package}_*.deb" | sort -V | tail -n 1) # a newer one may have joined an old one
    dpkg -x "$deb" "$userland"
  done

  stage=$work/root
  rm -rf "$stage"
  mkdir -p "$stage"/{proc,sys,dev,run,tmp,bb,gnu/bin,system/bin,usr/sbin,usr/lib,lib/firmware,opt/mmi,vmtest/modules}
  # The C library, the C++ runtime and every other library, where the
  # loader looks for them.
  cp -a "$userland/lib/ld-linux-armhf.so.3" "$stage/lib/"
  cp -a "$userland/lib/arm-linux-gnueabihf" "$stage/lib/"
  cp -a "$userland/usr/lib/arm-linux-gnueabihf" "$stage/usr/lib/"
  rm -rf "$stage/usr/lib/arm-linux-gnueabihf/gconv" # character set converters: nothing here converts

  # The phone's side: mksh is /system/bin/sh and /bin/sh (what system()
  # and popen() run), toybox's applets next to it; busybox for the rest,
  # last on PATH.
  cp "$userland/bin/mksh" "$stage/system/bin/mksh"
  ln -s mksh "$stage/system/bin/sh"
  mkdir -p "$stage/bin"
  ln -s /system/bin/sh "$stage/bin/sh"
  cp "$userland/bin/toybox" "$stage/system/bin/toybox"
  local applet
  for applet in $(arm_run "$userland/bin/toybox"); do
    [ "$applet" = sh ] || ln -s toybox "$stage/system/bin/$applet"
  done
  cp "$userland/bin/busybox" "$stage/bb/busybox"
  for applet in $(arm_run "$userland/bin/busybox" --list); do
    [ "$applet" = sh ] || [ "$applet" = busybox ] || ln -s busybox "$stage/bb/$applet"
  done
  # The GNU side of the comparison, as the x86 VM has it.
  cp "$userland/bin/dash" "$userland/bin/grep" "$userland/bin/kmod" "$userland/sbin/ifconfig" "$stage/gnu/bin/"
  for applet in insmod rmmod lsmod modinfo; do ln -s kmod "$stage/gnu/bin/$applet"; done
  # Shared by both: the wireless tools a phone carries, and hostapd.
  local tool
  for tool in iw iwconfig iwlist iwpriv; do cp "$userland/sbin/$tool" "$stage/usr/sbin/"; done
  cp "$userland/usr/sbin/hostapd" "$stage/usr/sbin/"
  cp "$userland/lib/firmware/regulatory.db-upstream" "$stage/lib/firmware/regulatory.db"
  cp "$userland/lib/firmware/regulatory.db.p7s-upstream" "$stage/lib/firmware/regulatory.db.p7s"

  for tool in mmi-host mmi_wifi.so libmmi.so libmmi_shim.so; do cp "$build/$tool" "$stage/opt/mmi/"; done
  check_needed

  cp "$kernel_dir"/modules/*.ko "$stage/vmtest/modules/"
  stage_phone_files "$kernel_dir/modules/mac80211_hwsim.ko" "$kernel_dir/modules/rfkill.ko" "$kCross"
  stage_harness "VMTEST_TOOLS_PATH=/system/bin:/usr/sbin:/bb" \
    "VMTEST_STACK_MODULES=rfkill cfg80211 libarc4 mac80211" -- "${scenarios[@]}"
  mkdir -p "$stage/vmtest/scripts"
  [ ${#scripts[@]} -eq 0 ] || cp "${scripts[@]}" "$stage/vmtest/scripts/"
  if [ "${PHONEVM_COMPARE:-1}" != 0 ]; then
    list_command_lines
    cp "$here/guest/compare-lines" "$stage/vmtest/stages/50-compare-lines"
    chmod 755 "$stage/vmtest/stages/50-compare-lines"
  fi
  pack_initramfs
}

# Every library an ARM program or library in the image names must be there.
check_needed() {
  local file needed missing=()
  while IFS= read -r -d '' file; do
    "${kCross}readelf" -h "$file" >/dev/null 2>&1 || continue
    for needed in $("${kCross}readelf" -d "$file" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$stage/lib/arm-linux-gnueabihf/$needed" ] || [ -e "$stage/usr/lib/arm-linux-gnueabihf/$needed" ] ||
        [ -e "$stage/lib/$needed" ] || [ -e "$stage/opt/mmi/$needed" ] || missing+=("$needed (for ${file#"$stage"})")
    done
  done < <(find "$stage/system/bin" "$stage/gnu/bin" "$stage/usr/sbin" "$stage/opt/mmi" "$stage/bb" \
    "$stage/lib/arm-linux-gnueabihf" "$stage/usr/lib/arm-linux-gnueabihf" -type f -print0)
  [ ${#missing[@]} -eq 0 ] || die "libraries missing from the image: $(printf '%s\n' "${missing[@]}" | sort -u | paste -s -d ' ')"
}

# ---------------------------------------------------------------- boot

# One vCPU: with two, every module load takes several times as long.
qemu_args_for() { # ACCEL
  qemu_args=(qemu-system-arm
    -M virt,highmem=off -cpu cortex-a15 -smp 1 -m 768 -accel "$1" -nodefaults -no-reboot
    -display none -monitor none -serial "file:$work/console.log"
    -kernel "$kernel_dir/vmlinuz" -initrd "$work/initramfs.gz"
    -append "console=ttyAMA0 $vm_append")
}

# The comparison's rows, from the console, as a Markdown table.
write_table() {
  local table=$work/command-lines.md
  {
    echo "| run | # | command line | state before | phone: mksh + toybox | GNU: dash + GNU tools | result |"
    echo "|---|---|---|---|---|---|---|"
    sed -n 's/^VMTEST-ROW //p' "$work/console.txt" | awk -F '\t' '{
      for (i = 1; i <= NF; i++) gsub(/\|/, "\\|", $i)
      printf "| %s | %s | `%s` | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }'
  } >"$table"
  say "comparison table: $table ($(grep -c '^VMTEST-ROW ' "$work/console.txt" || true) rows)"
}

# ---------------------------------------------------------------- main

# The x86 VM's scenarios and this VM's own; a scenario that runs a request
# script of tools/examples/ needs that script in this tree.
if [ $# -gt 0 ]; then
  scenarios=()
  for name in "$@"; do
    case "$name" in
      */*) scenarios+=("$name") ;;
      *) scenarios+=("$(ls "$vm_tests/scenarios/${name%.scn}.scn" "$here/scenarios/${name%.scn}.scn" 2>/dev/null | head -n 1)") ;;
    esac
  done
else
  scenarios=("$vm_tests"/scenarios/*.scn "$here"/scenarios/*.scn)
fi
kept=()
scripts=()
for scenario in "${scenarios[@]}"; do
  [ -f "$scenario" ] || die "no scenario ${scenario:-named so}"
  script=$(sed -n 's/^script //p' "$scenario")
  if [ -n "$script" ] && [ ! -f "$source/tools/examples/$script" ]; then
    say "left out $(basename "$scenario" .scn): tools/examples/$script is not in this tree"
    continue
  fi
  kept+=("$scenario")
  [ -z "$script" ] || scripts+=("$source/tools/examples/$script")
done
scenarios=("${kept[@]}")

started=$SECONDS
need_tools
kernel_dir=
kernel_package=
fetch_packages
build_initramfs
say "kernel $(cat "$kernel_dir/release"), initramfs $(du -k "$work/initramfs.gz" | cut -f1) KiB, ready after $((SECONDS - started)) s"

names=()
for scenario in "${scenarios[@]}"; do names+=("$(basename "$scenario" .scn)"); done
[ "${PHONEVM_COMPARE:-1}" = 0 ] || names+=(compare)
trap 'write_table' EXIT
run_vm "$kRunLimitS" "tcg:$kBootLimitS" -- "${names[@]}"
