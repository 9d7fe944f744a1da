#!/bin/sh
# mmi-host's peak resident size over a long run, as a process: requests
# streamed on standard input (each "lines a b" with the two lines it must
# give) to the stand-in module of the CLI tests, which answers at once, with
# the report, the reply log and the verdict lines written. One row per
# count of requests; a flat column is the point (GNU time's maximum
# resident set size, in KiB). The module's own pauses make 10^6 real
# requests a matter of days; this keeps the host's side whole and takes
# seconds per 10^5 requests.
#
#   bench/long_run_memory.sh MMI_HOST FAKE_MODULE [REQUESTS...]
#
# Default counts: 10000 100000 1000000. Nothing is judged: it exits 0
# unless a run failed.
set -eu
[ $# -ge 2 ] || { echo "usage: $0 MMI_HOST FAKE_MODULE [REQUESTS...]" >&2; exit 2; }
host=$1
module=$2
shift 2
[ $# -gt 0 ] || set -- 10000 100000 1000000

scratch=$(mktemp -d "${TMPDIR:-/tmp}/mmi-long-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT INT TERM

printf '%10s %14s %9s\n' requests "peak RSS KiB" seconds
for requests in "$@"; do
  yes 'lines a b
  > a
  > b' | head -n $((requests * 3)) |
    /usr/bin/time -o "$scratch/time" -f '%M %e' "$host" --module "$module" --verdicts \
      --report "$scratch/report.jsonl" --reply-log "$scratch/replies.log" >/dev/null 2>"$scratch/err" || {
    echo "mmi-host failed at $requests requests:" >&2
    tail -n 5 "$scratch/err" >&2
    exit 1
  }
  read -r peak seconds <"$scratch/time"
  printf '%10d %14d %9s\n' "$requests" "$peak" "$seconds"
  rm -f "$scratch/report.jsonl" "$scratch/replies.log"
done
