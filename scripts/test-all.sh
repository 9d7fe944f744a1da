#!/usr/bin/env bash
# Builds and runs every test: installs what is missing, then runs each
# workflow preset of the project in turn (the normal build, the sanitizer
# builds, and whatever else CMakePresets.json defines).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh all

# Three compilers a core: on a machine that other work keeps busy, a build
# with no more jobs than cores gets a share of them well under its cores.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(($(nproc) * 3))}

mapfile -t workflows < <(cmake --workflow --list-presets | sed -n 's/^ *"\([^"]*\)".*/\1/p')
failed=()
took=()
for workflow in "${workflows[@]}"; do
  echo "=== workflow $workflow ==="
  started=$SECONDS
  if ! cmake --workflow --preset "$workflow"; then failed+=("$workflow"); fi
  took+=("$workflow $((SECONDS - started)) s")
done
# What each workflow took, for whoever watches CI's time.
(IFS=,; echo "workflow times:${took[*]/#/ }")
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed workflows: ${failed[*]}" >&2
  exit 1
fi
echo "all workflows passed: ${workflows[*]}"
