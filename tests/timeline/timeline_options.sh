#!/bin/sh
# mmi-timeline's command line: each row is the exit status it must give,
# a text its standard output and error together must hold, and its
# arguments; the options come from the one option table every program uses.
#
#   timeline_options.sh FIXTURE_DIR MMI_TIMELINE...
set -u
fixtures=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
good=$fixtures/connect_5g_fail.jsonl
svg=$work/out.svg
timeline=$*  # the program, under its emulator in a cross build
failures=0

row() {  # STATUS TEXT ARGUMENTS...
  status=$1 text=$2
  shift 2
  $timeline "$@" >"$work/out" 2>&1
  got=$?
  if [ "$got" -ne "$status" ] || { [ -n "$text" ] && ! grep -qF -- "$text" "$work/out"; }; then
    echo "FAIL: mmi-timeline $*: status $got (want $status), output: $(cat "$work/out") (want: $text)"
    failures=$((failures + 1))
  fi
}

row 2 "mmi-timeline: unknown option '--bogus'" --bogus "$good"
row 2 "Try 'mmi-timeline --help' for more information." --bogus "$good"
row 2 "unknown option '-x'" -x "$good"
row 2 "option '--svg' needs a value" "$good" --svg
row 2 "option '--version' takes no value" --version=1
row 2 "one REPORT only" --svg "$svg" "$good" "$good"
row 0 "--trace-events FILE" --help
row 0 "--trace-events FILE" -h "$good" "$good"
row 0 "mmi-timeline " -V
rm -f "$svg"
row 0 "" --sv "$svg" "$good"
[ -s "$svg" ] || { echo "FAIL: --sv (for --svg) drew nothing"; failures=$((failures + 1)); }
rm -f "$svg"
row 0 "" --svg="$svg" "$good"
[ -s "$svg" ] || { echo "FAIL: --svg=FILE drew nothing"; failures=$((failures + 1)); }
row 0 "" --svg "$svg" - <"$good"
exit $((failures > 0))
