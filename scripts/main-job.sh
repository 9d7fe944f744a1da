#!/usr/bin/env bash
# The main job: a whole factory test run on the simulated phone, checked
# against what the script expects of every request: the replies on standard
# output; the verdicts, the command timeline and at the end the summary line
# on standard error, and at the very end where the run's timeline (a picture
# of every command, pause and request) was written. The exit status is
# mmi-host's (0: every request as expected).
#
# usage: scripts/main-job.sh [timed-out]
#   timed-out  the same run on a phone whose first receive report hangs, so
#              that --timeout 5 ends the run there (exit status 3): what a
#              failing run looks like, on the terminal and in its picture
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "")
    timeline=build/main-job-timeline.svg
    scenario=()
    ;;
  timed-out)
    timeline=build/main-job-timed-out.svg
    scenario=(--sim-knob "delay.iwpriv=1h@wlan0 get_rxpktcnt" --timeout 5)
    ;;
  *)
    echo "usage: $0 [timed-out]" >&2
    exit 2
    ;;
esac
bash scripts/install-deps.sh main
cmake --preset default >/dev/null
cmake --build --preset default --target mmi_wifi mmi-host sim_tools >/dev/null
status=0
build/mmi-host --sim --trace --verdicts "${scenario[@]}" --timeline "$timeline" <tools/examples/wcn-factory.txt ||
  status=$?
echo "main job: timeline of this run in $timeline (open it in a browser)" >&2
exit "$status"
