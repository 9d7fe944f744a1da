#!/usr/bin/env python3
"""What the test presets' bound on parallel tests rests on, read from
ctest's own listing of this build's tests (ctest --show-only=json-v1):
- every test takes its share of the test slots (RESOURCE_GROUPS with a
  slot of the type "slots", cmake/test_slots.cmake): one that took none
  would run beside any number of others;
- no test asks for more than the pool (test-slots.json) holds, which ctest
  would refuse to run, nor for a resource the pool does not have;
- every test that starts Chromium (its command names it) holds the lock
  "browser", so that one browser runs at a time, and one of the cores.

usage: check_test_slots.py CTEST BUILD_DIR [--fault NAME]
--fault takes the share off the first test listed that has one (share),
or the lock or the core off the first that starts Chromium (lock, core), to
see the check fail for it."""
import json
import os
import subprocess
import sys


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def asked(groups):
    """What the groups ask for, by resource type."""
    total = {}
    for group in groups:
        for need in group.get("requirements", []):
            total[need.get(".type")] = total.get(need.get(".type"), 0) + need.get("slots", 0)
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
        pool = {kind: sum(r["slots"] for r in instances) for kind, instances in json.load(f)["local"][0].items()}
    # A test executable that did not build stands in as NAME_NOT_BUILT and fails by itself.
    tests = [t for t in tests if not t["name"].endswith("_NOT_BUILT")]

    if fault == "share":
        victim = next(t for t in tests if "RESOURCE_GROUPS" in properties(t))
        victim["properties"] = [p for p in victim["properties"] if p["name"] != "RESOURCE_GROUPS"]
    elif fault == "lock":
        victim = next(t for t in tests if starts_chromium(t))
        victim["properties"] = [p for p in victim["properties"] if p["name"] != "RESOURCE_LOCK"]
    elif fault == "core":
        victim = next(t for t in tests if starts_chromium(t))
        for p in victim["properties"]:
            if p["name"] == "RESOURCE_GROUPS":
                p["value"] = [{"requirements": [{".type": "slots", "slots": 1}]}]

    failures = []
    for test in tests:
        props = properties(test)
        wants = asked(props.get("RESOURCE_GROUPS", []))
        if wants.get("slots", 0) < 1:
            failures.append(f"{test['name']} takes no share of the test slots")
        for kind, count in sorted(wants.items()):
            if kind not in pool:
                failures.append(f"{test['name']} asks for {kind}, which the pool does not have")
            elif count > pool[kind]:
                failures.append(f"{test['name']} asks for {count} {kind}, the pool has {pool[kind]}")
        if starts_chromium(test):
            if "browser" not in props.get("RESOURCE_LOCK", []):
                failures.append(f"{test['name']} starts Chromium without the lock \"browser\"")
            if wants.get("cores", 0) < 1:
                failures.append(f"{test['name']} starts Chromium without taking one of the cores")
    for f in failures:
        print("FAIL:", f)
    print("the test pool: " + ", ".join(f"{count} {kind}" for kind, count in sorted(pool.items())))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
