#!/usr/bin/env bash
# Installs the build into a temporary prefix and looks at what it gives.
#
#   check_install.sh module CMAKE BUILD_DIR READELF INSTALL_DIR
#     the module component, stripped: exactly one file, INSTALL_DIR/mmi_wifi.so,
#     with no symbols, no run path, its version note and the build tree's
#     build id (so the unstripped library there symbolises its crashes); the
#     symbols component: the unstripped copy with the same build id.
#   check_install.sh prefix CMAKE BUILD_DIR READELF INSTALL_DIR
#     a whole install, moved elsewhere after installing: its mmi-host runs a
#     request on the simulated phone with the prefix's own module and tools
#     and replies as the build tree's does.
set -euo pipefail
mode=$1 cmake=$2 build=$3 readelf=$4 install_dir=$5

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

build_id() { "$readelf" -n "$1" | sed -n 's/^ *Build ID: *//p'; }

case "$mode" in
module)
  "$cmake" --install "$build" --prefix "$scratch/p" --component module --strip >/dev/null
  files=$(cd "$scratch/p" && find . ! -type d | sort)
  [ "$files" = "./$install_dir/mmi_wifi.so" ] || fail "the module component installs: $files"
  library=$scratch/p/$install_dir/mmi_wifi.so
  [ -f "$library" ] || { echo "FAIL: no $library"; exit 1; }
  sections=$("$readelf" -SW "$library")
  if grep -qE ' \.(symtab|debug_[a-z]+) ' <<<"$sections"; then fail "not stripped"; fi
  if "$readelf" -dW "$library" | grep -qE 'RPATH|RUNPATH'; then fail "has a run path"; fi
  notes=$("$readelf" -nW "$library")
  grep -qE '^ *MMI +0x' <<<"$notes" || fail "no version note: $notes"
  built_id=$(build_id "$build/mmi_wifi.so")
  [ -n "$built_id" ] || fail "the built library has no build id"
  [ "$(build_id "$library")" = "$built_id" ] || fail "build id $(build_id "$library"), built $built_id"

  "$cmake" --install "$build" --prefix "$scratch/s" --component symbols >/dev/null
  symbols=$scratch/s/$install_dir/symbols/mmi_wifi.so
  [ -f "$symbols" ] || { echo "FAIL: no $symbols"; exit 1; }
  "$readelf" -SW "$symbols" | grep -q ' \.symtab ' || fail "the symbols copy has no symbol table"
  [ "$(build_id "$symbols")" = "$built_id" ] || fail "the symbols copy's build id differs"
  ;;
prefix)
  "$cmake" --install "$build" --prefix "$scratch/p" --strip >/dev/null
  mv "$scratch/p" "$scratch/moved"
  prefix=$scratch/moved
  runpath=$("$readelf" -dW "$prefix/bin/mmi-host" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
  [ "$runpath" = "\$ORIGIN/../$install_dir" ] || fail "mmi-host's run path is '$runpath'"

  "$build/mmi-host" --sim on state >"$scratch/built.out" 2>"$scratch/built.err" || fail "the build tree's run failed"
  if "$prefix/bin/mmi-host" --sim-state "$scratch/phone" on state >"$scratch/installed.out" 2>"$scratch/installed.err"; then
    cmp -s "$scratch/built.out" "$scratch/installed.out" || fail "replies differ: $(diff "$scratch/built.out" "$scratch/installed.out")"
  else
    fail "the installed run failed: $(cat "$scratch/installed.err")"
  fi
  [ -s "$scratch/installed.out" ] || fail "no replies"
  # The phone's grep stand-in links to the phone-sim the run was given.
  tools=$(readlink "$scratch/phone/bin/grep")
  [ "$tools" = "$prefix/$install_dir/sim/bin/phone-sim" ] || fail "the tools came from $tools"
  version=$("$prefix/bin/mmi-host" --version) || fail "--version failed: $version"
  grep -q "^module $prefix/$install_dir/mmi_wifi.so: " <<<"$version" || fail "--version says: $version"
  ;;
*) echo "usage: $0 module|prefix CMAKE BUILD_DIR READELF INSTALL_DIR" >&2; exit 2 ;;
esac
[ $status -eq 0 ] && echo "install ($mode): as expected"
exit $status
