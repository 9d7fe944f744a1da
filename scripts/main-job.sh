#!/usr/bin/env bash
# The main job: a whole factory test run on the simulated phone, with the
# replies on standard output and the verdicts and command timeline on
# standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh main
cmake --preset default >/dev/null
cmake --build --preset default --target mmi_wifi mmi-host sim_tools >/dev/null
exec build/mmi-host --sim --trace --verdicts <tools/factory_run.txt
