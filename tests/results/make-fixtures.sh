#!/usr/bin/env bash
# Remakes the real-run fixtures in fixtures/ (the wcn-*.jsonl files): the
# WCN example script on the simulated phone, as a station runs it, once
# per case, on the simulated clock (the files are the same on any machine
# but for their clocks' epochs, ids and paths). Run from anywhere after a
# build: tests/results/make-fixtures.sh [BUILD_DIR]
#
#   wcn-pass-P1         a good phone at station S3
#   wcn-never-P2        a phone whose association never completes (both connects fail), S3
#   wcn-retest-P2       the same phone passing on a retest at station S4
#   wcn-timeout-P3      iwlist hangs; --timeout 5 ends the run at the scan, S4
#   wcn-killed-P4       mmi-host killed with SIGKILL after a dozen requests, S3
#                       (fed the script a dozen requests long through a pipe
#                       that stays open: it waits for the thirteenth with its
#                       clock standing still)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
host="$build/mmi-host"
script="$here/../../tools/examples/wcn-factory.txt"
out="$here/fixtures"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The killed run is killed once its report holds the header and a record
# for each of this many requests.
readonly kKilledAfterRequests=12
readonly kKillDeadlineS=120

run() {  # NAME PHONE STATION [OPTION...]
  local name=$1 phone=$2 station=$3
  shift 3
  "$host" --sim --clock simulated --phone "$phone" --station "$station" --report "$out/$name.jsonl" "$@" <"$script" >/dev/null 2>"$work/$name.err" || true
}

run wcn-pass-P1 P1 S3 &
run wcn-never-P2 P2 S3 --sim-knob assoc.after=never &
wait
# The retest comes after the failed run, as on a line.
run wcn-retest-P2 P2 S4 &
run wcn-timeout-P3 P3 S4 --sim-knob delay.iwlist=1h --timeout 5 &

mkdir "$work/phone"
mkfifo "$work/script"
"$host" --sim-state "$work/phone" --clock simulated --phone P4 --station S3 --report "$out/wcn-killed-P4.jsonl" \
  <"$work/script" >/dev/null 2>&1 &
killed=$!
exec 3>"$work/script"
# The script up to the request after the last one to run.
awk -v n="$kKilledAfterRequests" '/^[^ \t#]/ && $0 != "teardown:" { if (++requests > n) exit } { print }' \
  "$script" >&3
deadline=$((SECONDS + kKillDeadlineS))
records() { if [ -f "$1" ]; then wc -l <"$1"; else echo 0; fi; }
until [ "$(records "$out/wcn-killed-P4.jsonl")" -gt "$kKilledAfterRequests" ]; do
  [ $SECONDS -lt $deadline ] || { echo "the run to be killed did not get far enough" >&2; exit 1; }
  sleep 0.1
done
kill -KILL "$killed"
exec 3>&-
wait
for f in "$out"/wcn-*.jsonl; do echo "$(basename "$f"): $(wc -l <"$f") lines, $(tail -c 200 "$f" | grep -o '"ended":"[a-z_]*"' || echo 'no end')"
done
