#!/bin/sh
# An npm JUnit parser (package.json beside this script) reads the JUnit file
# of a run with a repeated request, a failure and a request not run.
#   check_junit_viewer.sh PACKAGE_DIR WORK_DIR FAKE_MODULE MMI_HOST...
# Installs the parser into WORK_DIR on its first run (the npm registry must
# be reachable then); skipped (77) with the reason when npm or node is
# missing or the install fails.
set -u
package_dir=$1 work_dir=$2 fake_module=$3
shift 3
for tool in npm node; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "skipped: $tool is not installed (Debian's npm package brings both)"
    exit 77
  fi
done
mkdir -p "$work_dir" || exit 1
cp "$package_dir/package.json" "$package_dir/read_junit.mjs" "$work_dir/" || exit 1
if [ ! -d "$work_dir/node_modules/junit2json" ]; then
  if ! (cd "$work_dir" && npm install --no-audit --no-fund --loglevel=error >npm-install.log 2>&1); then
    cat "$work_dir/npm-install.log"
    echo "skipped: npm could not install the JUnit parser (is the registry reachable?)"
    exit 77
  fi
fi
junit=$work_dir/junit.xml
printf 'lines a\n  > a\nlines a\nlines b\n  > c\nlines never\n' |
  "$@" --module "$fake_module" --fail-fast --phone SN1 --station st-2 --junit "$junit" >/dev/null 2>&1
status=$?
if [ "$status" -ne 1 ]; then
  echo "mmi-host exited $status, not 1 (a request fails)"
  exit 1
fi
seen=$(node "$work_dir/read_junit.mjs" "$junit") || exit 1
expected='suite mmi-host.stdin (phone SN1, station st-2) tests=4 failures=1 skipped=1
property station=st-2
property phone=SN1
case mmi-host.stdin | lines a | pass
case mmi-host.stdin | lines a #2 | pass
case mmi-host.stdin | lines b | failure:line 4: not as the script expects
case mmi-host.stdin | lines never | skipped:not run'
if [ "$seen" != "$expected" ]; then
  printf 'the parser read:\n%s\nexpected:\n%s\n' "$seen" "$expected"
  exit 1
fi
echo "read as expected"
