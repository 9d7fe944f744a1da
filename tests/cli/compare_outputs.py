#!/usr/bin/env python3
"""Runs the same mmi-host scenarios with two builds and compares what they
wrote: standard output byte for byte (but for the simulated phone's packet
counters, which grow with time); standard error, the report, the JUnit
file, the reply log and the shim's trace file with times (and the paths and
versions that differ between two build trees) replaced by placeholders; the
picture and the trace-event file byte for byte, as each build's mmi-timeline
draws the same report, and each mmi-host's own drawing against its
mmi-timeline's.

For a change that must keep every output as it was:

    tests/cli/compare_outputs.py --before OLD_BUILD --after build [--work DIR]

OLD_BUILD is a build of the tree before the change (with its
tests/cli/fake_module.so built, for the scenarios that need the stand-in
module). Runs on the simulated phone go on the simulated clock, but for the
one a real signal ends; the report's run ids, like its times, are
placeholders. Prints one line per scenario and output, and the differences;
exit status 0 when everything agrees. A scenario that differs is run again
(--tries): the Broadcom run's test-mode worker races the requests after it,
so two runs of one build can order their commands differently. Not part of ctest: the whole set runs
about a minute with six scenarios at a time.
"""
import argparse
import concurrent.futures
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "examples")


def example(name):
    with open(os.path.join(EXAMPLES, name), "rb") as f:
        return f.read()


IDS = ["--station", "st-1", "--phone", "SN1"]

# name, arguments, standard input, environment, stand-in module, standard output
SCENARIOS = [
    ("wcn-factory", ["--sim", "--trace", "--verdicts"], example("wcn-factory.txt"), {}, False, "pipe"),
    ("bcm-factory", ["--sim", "--sim-knob", "chip=bcm", "--dispatch", "bcm", "--trace", "--verdicts"],
     example("bcm-factory.txt"), {}, False, "pipe"),
    ("ath-factory", ["--sim", "--sim-knob", "chip=ath", "--dispatch", "ath", "--trace", "--verdicts"],
     example("ath-factory.txt"), {}, False, "pipe"),
    ("arguments", ["--sim", "--verdicts", "--trace", "testmode on", "tx 11n 36 ht20"], None, {}, False, "pipe"),
    ("failed-connect", ["--sim", "--sim-knob", "assoc.after=never", "--verdicts", "on", "connect 5G"], None, {},
     False, "pipe"),
    ("timeout", ["--sim", "--sim-knob", "delay.iwlist=1h", "--timeout", "3", "--verdicts"],
     b"on\n  > WIFI on success!\nstate\n  = pass\noff\n  > WIFI off success!\n", {}, False, "pipe"),
    ("fail-fast", ["--sim", "--sim-knob", "aps.count=0", "--fail-fast", "--verdicts"], example("wcn-factory.txt"),
     {}, False, "pipe"),
    ("strict", ["--sim", "--strict", "--verdicts", "foo", "on"], None, {}, False, "pipe"),
    ("sigint", ["--sim", "--sim-knob", "delay.iwlist=1h", "--verdicts", "on", "state", "off"], None, {}, False,
     "pipe"),
    ("module-exit", ["--verdicts"], b"lines a\nthread\nlines b\n", {"MMI_FAULT": "pthread_create=1"}, True, "pipe"),
    ("expectations", ["--verdicts"],
     b"# a comment\nlines a b\n  > a\n  > c\nfail\n  = pass\nlines x\n  ~ y+\nconect 5G\nfail\n  = fail\n"
     b"lines tab\\tend\n", {}, True, "pipe"),
    ("bad-line", ["--verdicts"], b"lines a\n  = maybe\nlines b\n", {}, True, "pipe"),
    ("early-expectation", [], b"  > a\nlines a\n", {}, True, "pipe"),
    ("undelivered", ["--verdicts", "lines a", "lines b"], None, {}, True, "full"),
    ("dispatch-note", ["--dispatch", "bcm", "--config", "a=b", "echo x"], None, {}, True, "pipe"),
    ("commands", ["--trace", "--verdicts", "run", "pipe", "thread", "noise"], None, {}, True, "pipe"),
    ("fault", ["--verdicts", "run", "pipe"], None, {"MMI_FAULT": "popen=1,system=2"}, True, "pipe"),
]

# Runs on the simulated phone take the simulated clock, so that the two
# builds' runs order their commands alike, but for the one that a real
# signal ends after a real while.
REAL_CLOCK = {"sigint"}

OUTPUTS = ["report.jsonl", "junit.xml", "replies.log", "timeline.svg", "trace-events.json"]


def run_one(build, fake_module, work, name, args, stdin, env, fake, stdout_kind):
    where = os.path.join(work, name)
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(os.path.join(where, "tmp"))
    full = ["taskset", "-c", "2-14"]
    if name == "sigint":
        # SIGINT to mmi-host alone once "state" hangs in its scan.
        full += ["timeout", "-s", "INT", "4"]
    full += [os.path.join(build, "mmi-host")]
    if fake:
        full += ["--module", fake_module]
    full += IDS + ["--report", os.path.join(where, "report.jsonl"), "--junit", os.path.join(where, "junit.xml"),
                   "--reply-log", os.path.join(where, "replies.log"), "--timeline",
                   os.path.join(where, "timeline.svg"), "--trace-events", os.path.join(where, "trace-events.json")]
    full += args
    if "--sim" in args and name not in REAL_CLOCK:
        full += ["--clock", "simulated"]
    environment = dict(os.environ)
    environment.update(env)
    environment["TMPDIR"] = os.path.join(where, "tmp")
    environment["MMI_TRACE_FILE"] = os.path.join(where, "shim-trace.tsv")
    out = open(os.path.join(where, "out"), "wb") if stdout_kind == "pipe" else open("/dev/full", "wb")
    with out, open(os.path.join(where, "err"), "wb") as err:
        status = subprocess.run(full, input=stdin if stdin is not None else b"", stdout=out, stderr=err,
                                env=environment, timeout=600).returncode
    with open(os.path.join(where, "status"), "w") as f:
        f.write("%d\n" % status)
    return where


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except FileNotFoundError:
        return "(missing)\n"


# The simulated phone's packet counters grow with time, like the times.
COUNTERS = re.compile(r"(txframe|txbyte|rxframe|rxbyte|pktengrxducast|get_rxpktcnt:|rx crc ok:|total packets:|"
                      r"good packets:) ?[0-9]+")


def counters_hidden(text):
    return COUNTERS.sub(r"\1 N", text)


def normalise(kind, text, where, build, fake_module):
    text = counters_hidden(text)
    text = text.replace(where, "<RUN>").replace(os.path.abspath(build), "<BUILD>")
    text = re.sub(r"mmi-sim-[A-Za-z0-9]{6}", "mmi-sim-X", text)
    if fake_module:
        text = text.replace(fake_module, "<FAKE>")
    if kind == "err":
        text = re.sub(r"\((\d+) ms", "(N ms", text)
        text = re.sub(r"\(module: (\w+); \d+ ms", r"(module: \1; N ms", text)
        text = re.sub(r" in [0-9.]+ s ====", " in N s ====", text)
        text = re.sub(r"; [0-9.]+ s(\n|;)", r"; N s\1", text)
        text = re.sub(r"(?m)^trace +[0-9.]+ ms", "trace N ms", text)
        text = re.sub(r"after [0-9.]+ ms", "after N ms", text)
    elif kind == "report.jsonl":
        text = re.sub(r'"(\w*_ms|ms)":-?[0-9.e+-]+', r'"\1":0', text)
        text = re.sub(r'"(\w*_utc)":"[^"]*"', r'"\1":"T"', text)
        text = re.sub(r'"run_id":"[0-9a-f]*"', '"run_id":"ID"', text)
        text = re.sub(r'"(mmi_host_version|module_version|module_build_id)":("[^"]*"|null)', r'"\1":"V"', text)
    elif kind == "junit.xml":
        text = re.sub(r'time="[0-9.]+"', 'time="T"', text)
        text = re.sub(r'timestamp="[^"]*"', 'timestamp="T"', text)
        text = re.sub(r'name="module_build_id" value="[^"]*"', 'name="module_build_id" value="V"', text)
    elif kind in ("replies.log", "shim-trace.tsv"):
        column = 1 if kind == "replies.log" else 0
        lines = []
        for line in text.split("\n"):
            fields = line.split("\t")
            if len(fields) > column:
                fields[column] = "MS"
            lines.append("\t".join(fields))
        # A worker's records and the request thread's interleave as the
        # threads happen to run: the shim's file is compared as a set of
        # records.
        if kind == "shim-trace.tsv":
            lines.sort()
        text = "\n".join(lines)
    return text


def draw(build, report, svg, trace):
    subprocess.run([os.path.join(build, "mmi-timeline"), "--svg", svg, "--trace-events", trace, report],
                   check=False)
    return read(svg), read(trace)


def compared(scenario, where, builds, fakes):
    """The scenario's outputs of both builds side by side: the report's
    lines and the labels of those that differ."""
    lines, problems = [], []
    def compare(label, old, new):
        if old == new:
            lines.append("  same      %s" % label)
            return
        lines.append("  DIFFERENT %s" % label)
        problems.append(label)
        diff = difflib.unified_diff(old.splitlines(True), new.splitlines(True), "before", "after", n=1)
        lines.extend(line.rstrip("\n") for line in list(diff)[:60])
    compare("exit status", read(os.path.join(where["before"], "status")),
            read(os.path.join(where["after"], "status")))
    compare("standard output (exact but for packet counters)",
            counters_hidden(read(os.path.join(where["before"], "out"))),
            counters_hidden(read(os.path.join(where["after"], "out"))))
    for kind in ["err", "report.jsonl", "junit.xml", "replies.log", "shim-trace.tsv"]:
        texts = {side: normalise(kind, read(os.path.join(where[side], kind)), where[side], builds[side],
                                 fakes[side] if scenario[4] else None) for side in builds}
        label = "standard error" if kind == "err" else kind
        compare(label + " (times as placeholders)", texts["before"], texts["after"])
    # The drawings: both builds' mmi-timeline on each report, and each
    # mmi-host's own drawing against its mmi-timeline's.
    for report_side in builds:
        report = os.path.join(where[report_side], "report.jsonl")
        drawn = {}
        for side, build in builds.items():
            prefix = os.path.join(where[report_side], "drawn-by-" + side)
            drawn[side] = draw(build, report, prefix + ".svg", prefix + ".json")
        compare("picture of the %s report (exact)" % report_side, drawn["before"][0], drawn["after"][0])
        compare("trace events of the %s report (exact)" % report_side, drawn["before"][1], drawn["after"][1])
        own = (read(os.path.join(where[report_side], "timeline.svg")),
               read(os.path.join(where[report_side], "trace-events.json")))
        compare("%s mmi-host's own picture = its mmi-timeline's" % report_side, drawn[report_side][0], own[0])
        compare("%s mmi-host's own trace events = its mmi-timeline's" % report_side, drawn[report_side][1],
                own[1])
    return lines, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--work", help="directory for the runs (default: a new one under TMPDIR, removed after)")
    parser.add_argument("--only", help="one scenario by name")
    parser.add_argument("--jobs", type=int, default=6)
    # A module worker racing the request thread (Broadcom's test mode) can
    # order their commands differently in two runs of the same build: such a
    # scenario is run again, and agrees when one pair of runs agrees.
    parser.add_argument("--tries", type=int, default=4)
    options = parser.parse_args()
    if options.work is None:
        with tempfile.TemporaryDirectory(prefix="mmi-compare-outputs-") as work:
            options.work = work
            return compare_builds(options)
    return compare_builds(options)


def compare_builds(options):
    builds = {"before": os.path.abspath(options.before), "after": os.path.abspath(options.after)}
    fakes = {side: os.path.join(build, "tests", "cli", "fake_module.so") for side, build in builds.items()}
    pending = [s for s in SCENARIOS if options.only in (None, s[0])]
    results = {}
    for attempt in range(1, options.tries + 1):
        jobs = {}
        with concurrent.futures.ThreadPoolExecutor(max_workers=options.jobs) as pool:
            for scenario in pending:
                for side, build in builds.items():
                    work = os.path.join(options.work, side)
                    jobs[(scenario[0], side)] = pool.submit(run_one, build, fakes[side], work, *scenario)
        still = []
        for scenario in pending:
            where = {side: jobs[(scenario[0], side)].result() for side in builds}
            results[scenario[0]] = compared(scenario, where, builds, fakes) + (attempt,)
            if results[scenario[0]][1]:
                still.append(scenario)
        pending = still
        if not pending:
            break
    differing = 0
    for scenario in SCENARIOS:
        if scenario[0] not in results:
            continue
        lines, problems, attempt = results[scenario[0]]
        print("%s:%s" % (scenario[0], "" if attempt == 1 else " (run %d times)" % attempt))
        print("\n".join(lines))
        differing += len(problems)
    print("%d scenarios; %s" % (len(results), "all outputs agree" if not differing else
                                "%d outputs differ" % differing))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
