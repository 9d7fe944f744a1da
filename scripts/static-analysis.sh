#!/usr/bin/env bash
# Static analysis of every C++ file of the tree (git ls-files '*.cpp' '*.h'),
# so that a new file is covered as soon as it is added:
#   - formatting: clang-format with .clang-format; any difference fails;
#   - clang-tidy with the .clang-tidy nearest each file (the top one, and the
#     folders' own, each turned-off check with its reason), every warning an
#     error; a header through the files that include it;
#   - cppcheck (warning, style, performance, portability).
# A source file that the lint build does not compile fails too: clang-tidy
# could not see it.
#
#   scripts/static-analysis.sh [BUILD_DIR]
#
# BUILD_DIR holds compile_commands.json (default build-lint, configured by
# the lint preset, which is also what runs this as a ctest entry). Both
# analysers run one job per core that this process may use (nproc).
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-lint}
cd "$source_dir"
[ -f "$build_dir/compile_commands.json" ] || cmake --preset lint >/dev/null

mapfile -t sources < <(git ls-files '*.cpp')
mapfile -t headers < <(git ls-files '*.h')
jobs=$(nproc)
status=0

# The folders that hold tracked files, as one alternation for the regular
# expressions below; the build trees, untracked, stay out.
folders_of() { sed 's|/[^/]*$||' | sort -u | sed 's/[.+]/\\&/g' | paste -sd '|'; }
source_folders=$(printf '%s\n' "${sources[@]}" | folders_of)
header_folders=$(printf '%s\n' "${headers[@]}" | folders_of)

echo "=== clang-format ==="
for file in "${sources[@]}" "${headers[@]}"; do
  if ! diff -q "$file" <(clang-format --style=file "$file") >/dev/null; then
    echo "$file: not formatted as .clang-format says:"
    diff "$file" <(clang-format --style=file "$file") || true
    status=1
  fi
done

echo "=== compile_commands.json ==="
if ! missing=$(python3 - "$build_dir/compile_commands.json" "${sources[@]}" <<'EOF'
import json, os, sys
listed = {os.path.realpath(os.path.join(e["directory"], e["file"])) for e in json.load(open(sys.argv[1]))}
missing = [f for f in sys.argv[2:] if os.path.realpath(f) not in listed]
print("\n".join(missing))
sys.exit(1 if missing else 0)
EOF
); then
  echo "not compiled by the lint build, so not seen by clang-tidy:"
  echo "$missing"
  status=1
fi

echo "=== clang-tidy ==="
# One clang-tidy per core, each file's findings printed whole (run-clang-tidy,
# from the clang-tidy package). The header filter given here holds for every
# folder's configuration.
files_regex="^$source_dir/($source_folders)/[^/]+\\.cpp\$"
header_regex="^$source_dir/($header_folders)/[^/]+\\.h\$"
if command -v run-clang-tidy >/dev/null; then
  tidy_out=$(mktemp)
  tidy_status=0
  run-clang-tidy -quiet -j "$jobs" -p "$build_dir" -header-filter "$header_regex" "$files_regex" \
    >"$tidy_out" 2>/dev/null || tidy_status=$?
  # Its own lines (each file's command, the compiler's counts) left out.
  grep -v '^/usr/\|^clang-tidy\|^Running clang-tidy\|warnings generated\.$\|^Suppressed \|^Use -header-filter\|^$' "$tidy_out" || true
  rm -f "$tidy_out"
  [ "$tidy_status" -eq 0 ] || status=1
elif ! clang-tidy --quiet -p "$build_dir" --header-filter "$header_regex" "${sources[@]}" 2>/dev/null; then
  status=1
fi

echo "=== cppcheck ==="
# Table rows are walked by plain loops on purpose, not std::find_if.
# GoogleTest's macros come from cppcheck's own googletest library and
# scripts/cppcheck-googletest.cfg. In tests/ a table row's members are read
# through GetParam(), which cppcheck does not follow.
if ! printf '%s\n' "${sources[@]}" |
    cppcheck --quiet --std=c++17 --language=c++ -I . -j "$jobs" \
      --enable=warning,style,performance,portability \
      --library=googletest --library=scripts/cppcheck-googletest.cfg \
      --suppress=useStlAlgorithm --suppress='unusedStructMember:tests/*' \
      --inline-suppr --error-exitcode=1 --file-list=-; then
  status=1
fi

[ $status -eq 0 ] && echo "static analysis: clean"
exit $status
