#!/usr/bin/env bash
# Line and branch coverage of the module's own code (module/, exec/,
# radio/, dispatch/) over the whole test suite, with gcovr.
#
#   scripts/coverage.sh                    the asan workflow, which ends with the report
#   scripts/coverage.sh --reset [BUILD]    zero the counts of a coverage build (default build-asan)
#   scripts/coverage.sh --report [BUILD]   print what the tests run since then covered
#
# The counts come from the asan build, which is also built with gcc's
# --coverage, so that the suite run under the sanitizers is the one counted
# and no build or run is made for coverage alone. Its workflow runs --reset
# before the suite and --report after it, each as a ctest entry of its own
# test step, so CI prints the report.
# Branches: those of exception handling that the compiler adds and nothing
# in this C-style code can take are left out (--exclude-throw-branches,
# --exclude-unreachable-branches). UndefinedBehaviorSanitizer's own checks
# (a bool's value, a pointer's alignment, an object's size) are branches
# to gcov too, which only a fault would take; tests/hardening/README.md
# says why each of the module's own branches still missed is out of reach.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}
build_dir=${2:-$source_dir/build-asan}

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
    cmake --workflow --preset asan
    ;;
  *) echo "usage: $0 [--reset|--report [BUILD_DIR]]" >&2; exit 2 ;;
esac
