#!/usr/bin/env bash
# Static analysis of the module's code (module/, exec/, radio/, dispatch/)
# and of the simulated phone (sim/) and the host side (tools/, and the
# record format's room, records/):
#   - formatting: clang-format with .clang-format, also over tests/hardening/,
#     tests/sim/, tests/host/, tests/support/ and fuzz/; any difference fails;
#   - clang-tidy with .clang-tidy, every warning an error;
#   - cppcheck (warning, style, performance, portability).
#
#   scripts/static-analysis.sh [BUILD_DIR]
#
# BUILD_DIR holds compile_commands.json (default build-lint, configured by
# the lint preset, which is also what runs this as a ctest entry).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-lint}
cd "$source_dir"
[ -f "$build_dir/compile_commands.json" ] || cmake --preset lint >/dev/null

module_sources=(module/*.cpp exec/*.cpp radio/*.cpp dispatch/*.cpp sim/*.cpp)
host_sources=(tools/*/*.cpp records/*.cpp)
formatted=(module/*.cpp module/*.h exec/*.cpp radio/*.cpp dispatch/*.cpp dispatch/*.h
           sim/*.cpp sim/*.h tests/sim/*.cpp tests/sim/*.h
           tools/*/*.cpp tools/*/*.h records/*.cpp records/*.h tests/host/*.cpp tests/support/*.cpp tests/support/*.h
           tests/hardening/*.cpp tests/hardening/*.h fuzz/*.cpp fuzz/*.h)
status=0

echo "=== clang-format ==="
for file in "${formatted[@]}"; do
  if ! diff -q "$file" <(clang-format --style=file "$file") >/dev/null; then
    echo "$file: not formatted as .clang-format says:"
    diff "$file" <(clang-format --style=file "$file") || true
    status=1
  fi
done

echo "=== clang-tidy ==="
# One clang-tidy per core, each file's findings printed whole (run-clang-tidy,
# from the clang-tidy package); the files are those of the two lists above.
jobs=$(nproc)
files_regex="^$source_dir/(module|exec|radio|dispatch|sim|records|tools/[^/]+)/[^/]+\\.cpp\$"
if command -v run-clang-tidy >/dev/null; then
  tidy_out=$(mktemp)
  tidy_status=0
  run-clang-tidy -quiet -j "$jobs" -p "$build_dir" "$files_regex" >"$tidy_out" 2>/dev/null || tidy_status=$?
  # Its own lines (each file's command, the compiler's counts) left out.
  grep -v '^/usr/\|^clang-tidy\|^Running clang-tidy\|warnings generated\.$\|^Suppressed \|^Use -header-filter\|^$' "$tidy_out" || true
  rm -f "$tidy_out"
  [ "$tidy_status" -eq 0 ] || status=1
elif ! clang-tidy --quiet -p "$build_dir" "${module_sources[@]}" "${host_sources[@]}" 2>/dev/null; then
  status=1
fi

echo "=== cppcheck ==="
# Table rows are walked by plain loops on purpose, not std::find_if.
if ! cppcheck --quiet --std=c++17 --language=c++ -I . --enable=warning,style,performance,portability \
    --suppress=useStlAlgorithm --inline-suppr --error-exitcode=1 module exec radio dispatch sim tools records; then
  status=1
fi

[ $status -eq 0 ] && echo "static analysis: clean"
exit $status
