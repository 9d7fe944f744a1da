#!/usr/bin/env python3
"""What the test presets' bound on parallel tests rests on, read from
ctest's own listing of this build's tests (ctest --show-only=json-v1):
- every test takes its share of the test slots (RESOURCE_GROUPS of the
  type "slots", cmake/test_slots.cmake): one that took none would run
  beside any number of others;
- no test asks for more slots than the pool (test-slots.json) holds, which
  ctest would refuse to run;
- every test that starts Chromium (its command names it) holds the lock
  "browser", so that one browser runs at a time.

usage: check_test_slots.py CTEST BUILD_DIR [--fault NAME]
--fault takes the share or the lock off the first test listed that has
one (NAME: share, lock), to see the check fail for it."""
import json
import os
import subprocess
import sys


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def slots_asked(groups):
    """Slots of type "slots" the groups ask for, or None when any asks for another type."""
    total = 0
    for group in groups:
        for need in group.get("requirements", []):
            if need.get(".type") != "slots":
                return None
            total += need.get("slots", 0)
    return total


def starts_chromium(test):
    return any("chromium" in os.path.basename(arg) for arg in test.get("command", []))


def main():
    ctest, build = sys.argv[1:3]
    fault = sys.argv[4] if len(sys.argv) > 4 and sys.argv[3] == "--fault" else None
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True, stdout=subprocess.PIPE,
                             text=True, timeout=120).stdout
    tests = json.loads(listing)["tests"]
    with open(os.path.join(build, "test-slots.json"), encoding="utf-8") as f:
        pool = sum(r["slots"] for r in json.load(f)["local"][0]["slots"])
    # A test executable that did not build stands in as NAME_NOT_BUILT and fails by itself.
    tests = [t for t in tests if not t["name"].endswith("_NOT_BUILT")]

    if fault == "share":
        victim = next(t for t in tests if "RESOURCE_GROUPS" in properties(t))
        victim["properties"] = [p for p in victim["properties"] if p["name"] != "RESOURCE_GROUPS"]
    elif fault == "lock":
        victim = next(t for t in tests if starts_chromium(t))
        victim["properties"] = [p for p in victim["properties"] if p["name"] != "RESOURCE_LOCK"]

    failures = []
    for test in tests:
        props = properties(test)
        asked = slots_asked(props.get("RESOURCE_GROUPS", []))
        if "RESOURCE_GROUPS" not in props:
            failures.append(f"{test['name']} takes no share of the test slots")
        elif asked is None:
            failures.append(f"{test['name']} asks for a resource other than slots")
        elif asked > pool:
            failures.append(f"{test['name']} asks for {asked} slots, the pool has {pool}")
        if starts_chromium(test) and "browser" not in props.get("RESOURCE_LOCK", []):
            failures.append(f"{test['name']} starts Chromium without the lock \"browser\"")
    for f in failures:
        print("FAIL:", f)
    print(f"the test slots: a pool of {pool}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
