#!/usr/bin/env bash
# Line and branch coverage of the module's own code (module/, exec/,
# radio/, dispatch/) over the whole test suite, with gcovr.
#
#   scripts/coverage.sh                    the coverage workflow from zero, then the report
#   scripts/coverage.sh --reset [BUILD]    zero the counts of a coverage build (default build-coverage)
#   scripts/coverage.sh --report [BUILD]   print what the tests run since then covered
#
# The coverage preset runs --reset before the suite and --report after it,
# each as a ctest entry of its own test step, so CI prints the report.
# Branches: those of exception handling that the compiler adds and nothing
# in this C-style code can take are left out (--exclude-throw-branches,
# --exclude-unreachable-branches); tests/hardening/README.md says why each
# branch still missed is out of reach.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
build_dir=${2:-$source_dir/build-coverage}

reset() { find "$build_dir" -name '*.gcda' -delete; }

report() {
  local filters=(--filter "$source_dir/module/" --filter "$source_dir/exec/"
                 --filter "$source_dir/radio/" --filter "$source_dir/dispatch/")
  # The module's objects (mmi_wifi_objects) are all the tests and mmi_wifi.so
  # link, so their counts are under <build>/module.
  local common=(--root "$source_dir" --object-directory "$build_dir" "${filters[@]}"
                --exclude-throw-branches --exclude-unreachable-branches "$build_dir/module")
  echo "=== line coverage of the module ==="
  gcovr "${common[@]}"
  echo "=== branch coverage of the module (Missing: lines with a branch not taken) ==="
  gcovr "${common[@]}" --branches --print-summary
}

case "$mode" in
  --reset) reset ;;
  --report) report ;;
  all)
    cd "$source_dir"
    cmake --workflow --preset coverage
    ;;
  *) echo "usage: $0 [--reset|--report [BUILD_DIR]]" >&2; exit 2 ;;
esac
