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
#   check_install.sh licences CMAKE BUILD_DIR READELF INSTALL_DIR [NAME...]
#     a whole install: no installed program or library needs, directly or
#     through another library (ldd), a library under the GPL alone (NAME...,
#     the start of a file name; by default kGplOnly), so what a station
#     installs can carry the project's own licence.
#   check_install.sh docs CMAKE BUILD_DIR READELF INSTALL_DIR SOURCE_DIR
#                    EXAMPLES_SOURCE_DIR EXAMPLES_DIR DOC_DIR MAN_DIR [PAGE...]
#     the doc component: exactly the licence (SOURCE_DIR's LICENSE and NOTICE
#     in DOC_DIR), the example scripts of EXAMPLES_SOURCE_DIR in EXAMPLES_DIR
#     and the manual pages PAGE in MAN_DIR, each a copy of its source.
#   check_install.sh man CMAKE BUILD_DIR READELF INSTALL_DIR MAN_DIR EXAMPLES_DIR
#                    [PAGE] -- RUN...
#     a whole install's manual page PAGE of the program RUN (a command line:
#     the build's program, behind an emulator in a cross build) reads as one:
#     NAME, SYNOPSIS and DESCRIPTION sections, every option and command of
#     RUN --help (a program that answers --help with its usage error counts
#     that usage), and unless EXAMPLES_DIR is -, the examples' place; rendered
#     by man(1) without a warning where man is installed. No PAGE (help2man
#     was missing when the build was configured): skipped.
set -euo pipefail
mode=$1 cmake=$2 build=$3 readelf=$4 install_dir=$5
shift 5

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }

# Debian's libraries under the GPL alone that a build here could pick up:
# the expression library the host side once linked, and its like.
readonly kGplOnly=(libmatheval libreadline libhistory libgsl libfftw3 libgdbm libbfd libopcodes)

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
  # Output taken whole before grep reads it: under pipefail, "readelf | grep -q"
  # fails when grep stops reading before readelf has written everything.
  dynamic=$("$readelf" -dW "$library")
  if grep -qE 'RPATH|RUNPATH' <<<"$dynamic"; then fail "has a run path"; fi
  notes=$("$readelf" -nW "$library")
  grep -qE '^ *MMI +0x' <<<"$notes" || fail "no version note: $notes"
  built_id=$(build_id "$build/mmi_wifi.so")
  [ -n "$built_id" ] || fail "the built library has no build id"
  [ "$(build_id "$library")" = "$built_id" ] || fail "build id $(build_id "$library"), built $built_id"

  "$cmake" --install "$build" --prefix "$scratch/s" --component symbols >/dev/null
  symbols=$scratch/s/$install_dir/symbols/mmi_wifi.so
  [ -f "$symbols" ] || { echo "FAIL: no $symbols"; exit 1; }
  symbol_sections=$("$readelf" -SW "$symbols")
  grep -q ' \.symtab ' <<<"$symbol_sections" || fail "the symbols copy has no symbol table"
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
licences)
  names=("$@")
  [ ${#names[@]} -gt 0 ] || names=("${kGplOnly[@]}")
  "$cmake" --install "$build" --prefix "$scratch/p" >/dev/null
  checked=0
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    checked=$((checked + 1))
    # ldd says "not a dynamic executable" (status 1) of a static program.
    needs=$(ldd "$file" 2>/dev/null | awk '{print $1}' | sed 's|.*/||') || true
    for name in "${names[@]}"; do
      while IFS= read -r needed; do
        fail "${file#"$scratch/p/"} links $needed"
      done < <(grep -E "^${name}[.-]" <<<"$needs" || true)
    done
  done < <(find "$scratch/p" -type f -print0)
  [ "$checked" -gt 0 ] || fail "the install holds no program"
  ;;
docs)
  source_dir=$1 examples_source=$2 examples_dir=$3 doc_dir=$4 man_dir=$5
  shift 5
  expected=("$doc_dir/LICENSE" "$doc_dir/NOTICE")
  sources=("$source_dir/LICENSE" "$source_dir/NOTICE")
  for example in "$examples_source"/*.txt; do
    [ -f "$example" ] || { echo "FAIL: no example scripts in $examples_source"; exit 1; }
    expected+=("$examples_dir/${example##*/}")
    sources+=("$example")
  done
  for page in "$@"; do
    expected+=("$man_dir/$page")
    sources+=("$build/docs/$page")
  done
  "$cmake" --install "$build" --prefix "$scratch/p" --component doc >/dev/null
  files=$(cd "$scratch/p" && find . ! -type d | sort)
  wanted=$(printf './%s\n' "${expected[@]}" | sort)
  [ "$files" = "$wanted" ] || fail "the doc component installs:"$'\n'"$files"$'\n'"not:"$'\n'"$wanted"
  for i in "${!expected[@]}"; do
    installed=$scratch/p/${expected[$i]}
    [ -f "$installed" ] || continue
    cmp -s "${sources[$i]}" "$installed" || fail "${expected[$i]} is not a copy of ${sources[$i]}"
  done
  ;;
man)
  man_dir=$1 examples_dir=$2
  shift 2
  page_name=
  if [ "$1" != -- ]; then page_name=$1; shift; fi
  [ "$1" = -- ] || { echo "usage: no -- before the program" >&2; exit 2; }
  shift
  if [ -z "$page_name" ]; then
    echo "SKIP: no manual page was made (help2man was not found when the build was configured)"
    exit 77
  fi
  program=${page_name%.1}
  "$cmake" --install "$build" --prefix "$scratch/p" >/dev/null
  page=$scratch/p/$man_dir/$page_name
  [ -f "$page" ] || { echo "FAIL: no $man_dir/$page_name"; exit 1; }
  # Read as roff source: the header, then the NAME line whatis databases
  # index ("program \- what it does") and a SYNOPSIS that starts with the
  # program's name.
  upper=$(tr '[:lower:]' '[:upper:]' <<<"$program")
  grep -qE "^\.TH \"?$upper\"? \"?1\"? " "$page" || fail "no .TH $upper 1 line: $(grep -m1 '^\.TH' "$page")"
  section_after() { awk -v name="$1" '/^\.SH /{on = ($0 == ".SH " name || $0 == ".SH \"" name "\"")} on && !/^\.SH /' "$page"; }
  name_section=$(section_after NAME)
  name_line=${name_section%%$'\n'*}
  [[ $name_line == "$program \\- "?* ]] || fail "NAME says: '$name_line'"
  synopsis=$(section_after SYNOPSIS)
  grep -qE "^(\.B )?$program( |$)" <<<"$synopsis" || fail "SYNOPSIS does not start with $program"
  if ! help=$("$@" --help 2>&1); then
    [[ $help == usage:* ]] || fail "$program --help failed: $help"
  fi
  options=$(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | sort -u || true)
  for option in $options; do
    grep -qF -- "${option//-/\\-}" "$page" || fail "the page lacks $option"
  done
  # Commands: the word after the program's name on a usage line
  # ("phone-sim show DIR"), and the first word of each line under
  # "commands:" ("  ingest REPORT...").
  commands=$( (sed -nE "s/^(usage: +| +)$program ([a-z]+)( .*)?$/\2/p" <<<"$help"
               awk '/^commands:$/ {on = 1; next} /^[^ ]/ || /^$/ {on = 0} on {print $1}' <<<"$help") | sort -u)
  for command in $commands; do
    grep -qE "^\.BI? ($program )?$command( |\$)" "$page" || fail "the page lacks the command $command"
  done
  headings="NAME SYNOPSIS DESCRIPTION"
  [ -z "$options" ] || headings+=" OPTIONS"
  if [ "$examples_dir" != - ]; then
    headings+=" FILES"
    for example in "$scratch/p/$examples_dir"/*.txt; do
      grep -qF -- "${example##*/}" "$page" || fail "the page does not name the example ${example##*/}"
    done
    grep -qF -- "$examples_dir" "$page" || fail "the page does not say where the examples are"
  fi
  if command -v man >/dev/null; then
    rendered=$(MANWIDTH=80 man --warnings -l "$page" 2>"$scratch/man.err") || fail "man -l failed"
    [ ! -s "$scratch/man.err" ] || fail "man -l warns: $(cat "$scratch/man.err")"
    for heading in $headings; do
      grep -qx "$heading" <<<"$rendered" || fail "rendered, the page has no $heading heading"
    done
  else
    echo "note: man is not installed; the page was read as roff source only"
  fi
  ;;
*) echo "usage: $0 module|prefix|licences|docs|man CMAKE BUILD_DIR READELF INSTALL_DIR ..." >&2; exit 2 ;;
esac
[ $status -eq 0 ] && echo "install ($mode): as expected"
exit $status
