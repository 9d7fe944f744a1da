#!/usr/bin/env bash
# The main job: a whole factory test run on the simulated phone, checked
# against what the script expects of every request: the replies on standard
# output; the verdicts, the command timeline and at the end the summary line
# on standard error, and at the very end where the run's timeline (a picture
# of every command, pause and request) was written. The exit status is
# mmi-host's (0: every request as expected).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh main
cmake --preset default >/dev/null
cmake --build --preset default --target mmi_wifi mmi-host sim_tools >/dev/null
timeline=build/main-job-timeline.svg
status=0
build/mmi-host --sim --trace --verdicts --timeline "$timeline" <tools/examples/wcn-factory.txt || status=$?
echo "main job: timeline of this run in $timeline (open it in a browser)" >&2
exit "$status"
