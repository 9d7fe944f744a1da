#!/bin/sh
# A report of a newer format, refused alike by mmi-timeline and by
# mmi-results ingest: the same exit status and the same words, each after
# its program's way of naming the line.
#
#   newer_format.sh REPORT MMI_TIMELINE MMI_RESULTS
set -u
report=$1 timeline=$2 results=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
words="report format 3 is newer than this build reads (1 to 2); a later build reads it"
failures=0

"$timeline" --svg "$work/out.svg" "$report" >/dev/null 2>"$work/timeline.err"
timeline_status=$?
"$results" --db "$work/results.db" ingest "$report" >/dev/null 2>"$work/results.err"
results_status=$?

check() {  # WHAT STATUS EXPECTED_LINE ERR_FILE
  if [ "$2" -ne 1 ]; then
    echo "FAIL: $1 exits $2, not 1"
    failures=$((failures + 1))
  fi
  if ! grep -qxF -- "$3" "$4"; then
    echo "FAIL: $1 does not say \"$3\"; it says: $(cat "$4")"
    failures=$((failures + 1))
  fi
}
check mmi-timeline $timeline_status "mmi-timeline: $report: line 1: $words" "$work/timeline.err"
check mmi-results $results_status "mmi-results: $report:1: $words" "$work/results.err"
exit $((failures > 0))
