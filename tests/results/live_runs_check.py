#!/usr/bin/env python3
"""The reports of real runs on the simulated phone, made now by the
mmi-host of this build, ingested and answered as the reports say: a
passing run, a phone failing its connect and passing on a retest at
another station, a run ended by --timeout, and a run ingested while it is
still going, killed with SIGKILL, and ingested again (a grown file with no
end). Catches a report that mmi-host writes and mmi-results misreads.

Every run is on the simulated clock: a whole script takes well under a
second, the --timeout fires at its simulated 5 s, and the run to be killed
is fed its script a request at a time (its clock stands still while it
waits for a line), so it is caught where the check wants it whatever the
machine's load.

usage: live_runs_check.py MMI_HOST MMI_RESULTS EXAMPLE_SCRIPT"""
import contextlib
import hashlib
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_oracle as oracle  # noqa: E402
from results_support import Checks, Database, Tool  # noqa: E402

RUN_DEADLINE_S = 180
# The killed run is ingested once it has run this many requests, and killed
# once it has run the second count.
INGEST_AFTER_REQUESTS = 3
KILL_AFTER_REQUESTS = 8

# clang-format off
RUNS = [
    # name         phone  station  options                                           requests
    ("pass",       "L1",  "S8",    [],                                                ["on", "state", "off"]),
    ("no-assoc",   "L2",  "S8",    ["--sim-knob", "assoc.after=never"],               ["on", "connect 5G", "off"]),
    ("timed-out",  "L3",  "S9",    ["--sim-knob", "delay.iwlist=1h", "--timeout", "5"], ["on", "state", "off"]),
]
RETEST = ("retest", "L2", "S9", [], ["on", "connect 5G", "off"])
# A script fed on standard input: its hash is known only at its end, so the
# report has it in the end record, and --script finds the run by it.
STDIN_SCRIPT = b"on\nstate\noff\n"
STDIN_RUN = ("stdin", "L5", "S8")
EXIT_STATUS = {"pass": 0, "no-assoc": 1, "timed-out": 3, "stdin": 0, "retest": 0}
# clang-format on


def records_in(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0


def wait_for_records(path, count, process):
    deadline = time.monotonic() + RUN_DEADLINE_S
    while records_in(path) < count:
        if process.poll() is not None or time.monotonic() > deadline:
            raise AssertionError(f"{path}: {records_in(path)} records, waited for {count}")
        time.sleep(0.05)


def request_blocks(script):
    """The script's text a request at a time: each request's line with the
    lines under it and the comments and blanks around them."""
    blocks, has_request = [b""], False
    for line in script.splitlines(keepends=True):
        request = bool(line.strip()) and not line[:1].isspace() and not line.startswith(b"#") and \
            line.strip() != b"teardown:"
        if request and has_request:
            blocks.append(b"")
        has_request = has_request or request
        blocks[-1] += line
    return blocks


def feed(process, blocks, report, fed, requests):
    """Writes the blocks of the requests after the first `fed` up to
    `requests`, each whole (so the lines under a request are there when it
    ends, and its record is written then), and waits for their records."""
    process.stdin.write(b"".join(blocks[fed:requests]))
    process.stdin.flush()
    wait_for_records(report, 1 + requests, process)


def counted(summary):
    """(request records, of them new) from an ingest's summary line."""
    found = re.search(r": (\d+) request records, (\d+) new", summary)
    if not found:
        raise AssertionError(f"no count in {summary!r}")
    return int(found.group(1)), int(found.group(2))


def start(host, tmp, name, phone, station, options, requests, stdin=subprocess.DEVNULL):
    report = os.path.join(tmp, name + ".jsonl")
    # A session of its own: whatever it leaves running is ended with it.
    process = subprocess.Popen([host, "--sim", "--clock", "simulated", "--phone", phone, "--station", station,
                                "--report", report, *options, *(["--", *requests] if requests else [])], stdin=stdin,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    return report, process


def finish(process):
    """(exit status, standard error) of a run, once it has ended."""
    try:
        _, errors = process.communicate(timeout=RUN_DEADLINE_S)
        return process.returncode, errors.decode(errors="replace")
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def main():
    host, binary, example = sys.argv[1:]
    tool = Tool(binary)
    checks = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        started = [start(host, tmp, *run) for run in RUNS]
        stdin_path = os.path.join(tmp, "stdin-script.txt")
        with open(stdin_path, "wb") as f:
            f.write(STDIN_SCRIPT)
        with open(stdin_path, "rb") as script:
            stdin_report, stdin_run = start(host, tmp, *STDIN_RUN, [], None, stdin=script)
        # The run to be killed reads the WCN example from its standard input,
        # as much of it as has been written.
        killed_report = os.path.join(tmp, "killed.jsonl")
        with open(example, "rb") as script:
            blocks = request_blocks(script.read())
        killed = subprocess.Popen([host, "--sim-state", os.path.join(tmp, "phone"), "--clock", "simulated", "--phone",
                                   "L4", "--station", "S8", "--report", killed_report], stdin=subprocess.PIPE,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        db = Database("sqlite", tmp, "live")
        try:
            feed(killed, blocks, killed_report, 0, INGEST_AFTER_REQUESTS)
            first = counted(tool.run(db, "ingest", killed_report).stdout)
            feed(killed, blocks, killed_report, INGEST_AFTER_REQUESTS, KILL_AFTER_REQUESTS)
        finally:
            os.killpg(killed.pid, signal.SIGKILL)
            killed.wait()
            with contextlib.suppress(BrokenPipeError):
                killed.stdin.close()
        then = counted(tool.run(db, "ingest", killed_report).stdout)
        checks.equal("a run ingested while going: what it had then, all new", first,
                     (INGEST_AFTER_REQUESTS, INGEST_AFTER_REQUESTS))
        checks.equal("and after it was killed: the rest", then,
                     (KILL_AFTER_REQUESTS, KILL_AFTER_REQUESTS - INGEST_AFTER_REQUESTS))
        checks.equal("what it had when it was killed", records_in(killed_report), 1 + KILL_AFTER_REQUESTS)

        ended = {run[0]: finish(process) for (_, process), run in zip(started, RUNS)}
        ended["stdin"] = finish(stdin_run)
        retest_report, retest = start(host, tmp, *RETEST)
        ended["retest"] = finish(retest)
        for name, (status, errors) in ended.items():
            checks.true(f"run {name} ended with the status it was made to have", status == EXIT_STATUS[name],
                        f"{status}, standard error:\n{errors}")
        reports = [r for r, _ in started] + [retest_report, stdin_report]
        tool.run(db, "ingest", *reports)

        runs = oracle.read_runs(reports + [killed_report])
        expected = oracle.record_counts(runs)
        checks.equal("every record of the real runs, once", db.counts(), expected)
        for by in ("station", "phone"):
            checks.equal(f"yield --by {by}", tool.answer(db, "yield", "--by", by), oracle.yield_answer(runs, by))
        checks.equal("failures", tool.answer(db, "failures"), oracle.failures_answer(runs))
        checks.equal("throughput", tool.answer(db, "throughput"), oracle.throughput_answer(runs))
        for phone in ("L1", "L2", "L3", "L4", "L5"):
            checks.equal(f"phone {phone}", tool.answer(db, "phone", phone)["runs"], oracle.phone_answer(runs, phone))
        # What the runs were made to show, stated outright.
        outcomes = {p: [r["outcome"] for r in tool.answer(db, "phone", p)["runs"]] for p in ("L1", "L2", "L3", "L4")}
        checks.equal("the outcomes the runs were made to have", outcomes,
                     {"L1": ["pass"], "L2": ["fail", "pass"], "L3": ["fail"], "L4": ["incomplete"]})
        stdin_sha = hashlib.sha256(STDIN_SCRIPT).hexdigest()
        (stdin_record,) = oracle.read_runs([stdin_report]).values()
        checks.equal("a script from standard input: its hash in the end record, not the header",
                     (stdin_record["header"].get("script_sha256"), (stdin_record["end"] or {}).get("script_sha256")),
                     (None, stdin_sha))
        found = tool.answer(db, "phone", "L5", "--script", stdin_sha)["runs"]
        checks.equal("and --script finds it by the hash of its end record", found,
                     oracle.phone_answer(runs, "L5", script=stdin_sha))
        checks.equal("that is, one passing run", [r["outcome"] for r in found], ["pass"])
        checks.equal("the retest is counted", tool.answer(db, "yield")["all"]["passed_on_retest"], 1)
        return checks.conclude(f"real runs: {expected['attempts']} request records")


if __name__ == "__main__":
    sys.exit(main())
