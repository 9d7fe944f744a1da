#!/bin/sh
# mmi-timeline on inputs that are no report, or no whole one: each row is an
# input, the exit status it must give and a text its standard error must
# hold.
#
#   timeline_inputs.sh FIXTURE_DIR MMI_TIMELINE...
set -u
fixtures=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
good=$fixtures/connect_5g_fail.jsonl
: >"$work/empty.jsonl"
head -n 2 "$good" >"$work/cut.jsonl"
sed '2s/"end_ms":[0-9.]*/"end_ms":1e20/' "$good" >"$work/far.jsonl"
sed '2s/"end_ms":[0-9.]*/"end_ms":1/' "$good" >"$work/backwards.jsonl"
# A negative duration where the end is missing.
sed '2s/"end_ms":[0-9.]*,"duration_ms":[0-9.]*/"duration_ms":-5/' "$good" >"$work/negative.jsonl"
failures=0

row() {  # STATUS TEXT REPORT
  "$@" --svg "$work/out.svg" "$report" 2>"$work/err" >/dev/null
  got=$?
  if [ "$got" -ne "$status" ] || { [ -n "$text" ] && ! grep -qF -- "$text" "$work/err"; }; then
    echo "FAIL: $report: status $got (want $status), stderr: $(cat "$work/err") (want: $text)"
    failures=$((failures + 1))
  fi
}

status=0 text="" report=$good row "$@"
status=1 text="a directory, not a report" report=$work row "$@"
status=1 text="no header record: empty, or not a report" report=$work/empty.jsonl row "$@"
rm -f "$work/out.svg"
status=1 text="cut short (no end record); drawn as far as it goes" report=$work/cut.jsonl row "$@"
[ -s "$work/out.svg" ] || { echo "FAIL: the cut-short report drew nothing"; failures=$((failures + 1)); }
status=1 text="line 2: request 1: a time outside 0 to 1e12 ms" report=$work/far.jsonl row "$@"
status=1 text="line 2: request 1: ends before it starts" report=$work/backwards.jsonl row "$@"
status=1 text="line 1: longer than 64 MiB, not a report" report=/dev/zero row "$@"
status=1 text="cannot read $work/missing.jsonl: No such file or directory" report=$work/missing.jsonl row "$@"
status=1 text="line 2: request 1: ends before it starts" report=$work/negative.jsonl row "$@"
# A file whose reading fails: the first page of a process's memory is not
# mapped, so a read gives an I/O error (or, in a build whose sanitizer runtime
# changes what a read there gives, nothing): either way status 1, no abort.
if [ -r /proc/self/mem ]; then
  status=1 text="" report=/proc/self/mem row "$@"
  grep -qE "line 1: cannot be read \(Input/output error\)|no header record" "$work/err" || {
    echo "FAIL: /proc/self/mem: stderr: $(cat "$work/err")"
    failures=$((failures + 1))
  }
fi
exit $((failures > 0))
