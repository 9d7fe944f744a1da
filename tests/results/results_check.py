#!/usr/bin/env python3
"""mmi-results against one engine, its answers checked against the report
files (report_oracle.py works them out from the files alone):

- every fixture (real simulated runs: passed, failed connects, retest,
  timed out, killed; hand-written format-2 runs with measurements,
  retries, rounds, teardown, skipped, a retest at another station)
  ingested, then every question, with each filter, compared with the
  oracle;
- the same files again: nothing added, answers unchanged;
- a grown file, a file cut short mid-line, malformed lines, a record
  before any header, a refused format, one run in two files.

usage: results_check.py MMI_RESULTS FIXTURE_DIR sqlite|postgresql
(postgresql: run it under results/scratch-postgres.sh)"""
import glob
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_oracle as oracle  # noqa: E402
from results_support import Checks, Database, Tool  # noqa: E402

GROUPINGS = ("station", "script", "day", "phone")
SHA_WCN_RF = "5f0c6e1a9d2b4c7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9012a3b4c5d6e7"

# The filters as given on the command line, and as the oracle takes them
# (an --until date alone means up to that day's end).
# clang-format off
FILTERS = [
    ([],                                                  {}),
    (["--station", "S1"],                                 {"station": "S1"}),
    (["--script", "wcn-rf.txt"],                          {"script": "wcn-rf.txt"}),
    (["--script", SHA_WCN_RF],                            {"script": SHA_WCN_RF}),
    (["--script", "/srv/station2/bcm-rf.txt"],            {"script": "/srv/station2/bcm-rf.txt"}),
    (["--since", "2026-12-21"],                           {"since": "2026-12-21"}),
    (["--until", "2026-12-20"],                           {"until": "2026-12-21"}),
    (["--since", "2026-12-20T09:00", "--until", "2026-12-21T08:00:00Z"],
                                                          {"since": "2026-12-20T09:00", "until": "2026-12-21T08:00:00"}),
    (["--station", "S3", "--since", "2026-12-25"],        {"station": "S3", "since": "2026-12-25"}),
]


def good_fixtures(fixtures):
    return sorted(glob.glob(os.path.join(fixtures, "wcn-*.jsonl")) + glob.glob(os.path.join(fixtures, "f2-*.jsonl")))


def measurement_key(m):
    return repr((m["name"], m["unit"], m["low"], m["high"]))


def compare_answers(tool, db, runs, checks, label):
    for args, given in FILTERS:
        where = f"{label} {' '.join(args) or '(no filter)'}"
        for by in GROUPINGS if not args else ("station", "day"):
            checks.equal(f"{where}: yield --by {by}", tool.answer(db, "yield", "--by", by, *args),
                         oracle.yield_answer(runs, by, **given))
        checks.equal(f"{where}: failures", tool.answer(db, "failures", *args),
                     oracle.failures_answer(runs, **given))
        checks.equal(f"{where}: throughput", tool.answer(db, "throughput", *args),
                     oracle.throughput_answer(runs, **given))
        got = sorted(tool.answer(db, "measurements", *args), key=measurement_key)
        checks.equal(f"{where}: measurements", got, sorted(oracle.measurements_answer(runs, **given), key=measurement_key))
    phones = {run["header"].get("phone") for run in runs.values()} - {None}
    for phone in sorted(phones):
        checks.equal(f"{label}: phone {phone}", tool.answer(db, "phone", phone)["runs"],
                     oracle.phone_answer(runs, phone))


def case_every_fixture_then_again(tool, engine, fixtures, tmp, checks):
    files = good_fixtures(fixtures)
    db = Database(engine, tmp, "every_fixture")
    first = tool.run(db, "ingest", *files)
    runs = oracle.read_runs(files)
    compare_answers(tool, db, runs, checks, "every fixture")
    counts = db.counts()
    expected = oracle.record_counts(runs)
    checks.equal("rows of every fixture", {k: counts[k] for k in expected}, expected)
    all_new = [line for line in first.stdout.splitlines() if re.search(r": (\d+) request records, \1 new", line)]
    checks.true("the first ingest finds every record new", len(all_new) == len(files), first.stdout)

    again = tool.run(db, "ingest", *files)
    checks.true("ingesting again adds nothing", all(" 0 new" in line for line in again.stdout.splitlines()),
                again.stdout)
    checks.equal("rows after ingesting again", db.counts(), counts)
    compare_answers(tool, db, runs, checks, "every fixture, ingested twice")

    # The killed run has no end: incomplete, so not passed.
    killed = tool.answer(db, "phone", "P4")["runs"]
    checks.equal("the killed run is incomplete", [r["outcome"] for r in killed], ["incomplete"])


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def case_grown_and_cut_short(tool, engine, fixtures, tmp, checks):
    with open(os.path.join(fixtures, "wcn-never-P2.jsonl"), "rb") as f:
        whole = f.read()
    lines = whole.split(b"\n")[:-1]
    growing = os.path.join(tmp, "growing.jsonl")
    db = Database(engine, tmp, "grown")

    # Cut in the middle of line 11, as a copy taken while the run writes.
    write(growing, b"\n".join(lines[:10]) + b"\n" + lines[10][: len(lines[10]) // 2])
    cut = tool.run(db, "ingest", growing)
    checks.true("a cut-short last line is noted, not an error", f"{growing}:11: the last line is cut short" in cut.stderr,
                cut.stderr)
    checks.equal("a cut-short file is ingested as far as it goes", db.scalar("SELECT COUNT(*) FROM attempts"), 9)
    checks.equal("the run of a cut-short file is incomplete", [r["outcome"] for r in tool.answer(db, "phone", "P2")["runs"]],
                 ["incomplete"])

    write(growing, b"\n".join(lines[:25]) + b"\n")
    tool.run(db, "ingest", growing)
    checks.equal("a grown file adds its new records", db.scalar("SELECT COUNT(*) FROM attempts"), 24)

    write(growing, whole)
    grown = tool.run(db, "ingest", growing)
    checks.true("the whole file adds the rest and its end", "43 request records, 19 new, end new" in grown.stdout,
                grown.stdout)
    once = Database(engine, tmp, "whole_once")
    tool.run(once, "ingest", growing)
    checks.equal("a file ingested as it grew holds what the whole file does", db.counts(), once.counts())
    runs = oracle.read_runs([growing])
    checks.equal("the grown run's answers", tool.answer(db, "phone", "P2")["runs"], oracle.phone_answer(runs, "P2"))


def case_malformed_lines(tool, engine, fixtures, tmp, checks):
    with open(os.path.join(fixtures, "wcn-pass-P1.jsonl"), "rb") as f:
        lines = f.read().split(b"\n")[:-1]
    # clang-format off
    broken = {
        5:  (b'{"record":"request","index":4,"text":"conn',                      "not JSON"),
        8:  (b'{"record":"request","index":"seven","text":"x","outcome":"pass"}', '"index" is not a whole number'),
        12: (b'[1, 2, 3]',                                                        "not a JSON object"),
        15: (b'{"record":"verdict","index":14}',                                  'unknown record kind "verdict"'),
        20: (b'{"record":"request","index":19,"text":"tx 11n 36","outcome":"pass","measurements":[{"value":1}]}',
                                                                                  'measurements: no "name"'),
    }
    for number, (text, _) in broken.items():
        lines[number - 1] = text
    path = os.path.join(tmp, "malformed.jsonl")
    write(path, b"\n".join(lines) + b"\n")
    db = Database(engine, tmp, "malformed")
    done = tool.run(db, "ingest", path, check=False)
    checks.equal("malformed lines make the exit status 1", done.returncode, 1)
    for number, (_, reason) in broken.items():
        checks.true(f"line {number} is reported with its file and line", f"{path}:{number}: {reason}" in done.stderr,
                    done.stderr)
    checks.equal("the rest of the file is ingested", db.scalar("SELECT COUNT(*) FROM attempts"), 43 - len(broken))
    checks.equal("its end record too", [r["outcome"] for r in tool.answer(db, "phone", "P1")["runs"]], ["pass"])

    orphan = os.path.join(tmp, "orphan.jsonl")
    write(orphan, b"\n".join(lines[1:3]) + b"\n")
    done = tool.run(db, "ingest", orphan, check=False)
    checks.true("a record before any header is reported", f"{orphan}:1: a record before any header" in done.stderr,
                done.stderr)


def case_refused_format(tool, engine, fixtures, tmp, checks):
    db = Database(engine, tmp, "refused")
    refused = os.path.join(fixtures, "format3-refused.jsonl")
    good = os.path.join(fixtures, "f2-rf-P10-pass.jsonl")
    done = tool.run(db, "ingest", refused, good, check=False)
    checks.equal("a refused report makes the exit status 1", done.returncode, 1)
    checks.true("the refusal names the format and what to do",
                f"{refused}:1: report format 3 is newer than this build reads (1 to 2); a later build reads it"
                in done.stderr, done.stderr)
    checks.equal("nothing of the refused run is kept, the other file is", db.counts(),
                 {"runs": 1, "requests": 6, "attempts": 7, "measurements": 5, "commands": 2})
    checks.equal("the refused run's phone has no runs", tool.answer(db, "phone", "P19")["runs"], [])


def case_one_run_in_two_files(tool, engine, fixtures, tmp, checks):
    db = Database(engine, tmp, "copies")
    original = os.path.join(fixtures, "wcn-pass-P1.jsonl")
    copy = os.path.join(tmp, "copied-from-station.jsonl")
    with open(original, "rb") as f:
        write(copy, f.read())
    tool.run(db, "ingest", original, copy)
    checks.equal("one run in two files is one run", db.scalar("SELECT COUNT(*) FROM runs"), 1)
    checks.equal("with its requests once", db.scalar("SELECT COUNT(*) FROM requests"), 43)


def case_command_line(tool, engine, fixtures, tmp, checks):
    if engine != "sqlite":
        return  # the same parser whatever the engine
    db = Database(engine, tmp, "command_line")
    tool.run(db, "ingest", os.path.join(fixtures, "f2-rf-P10-pass.jsonl"))
    missing = Database(engine, tmp, "never_made")
    # clang-format off
    cases = [
        (db,      ["frobnicate"],                        2, "unknown command frobnicate"),
        (db,      ["yield", "--by", "week"],             2, "--by week: not station, script, day or phone"),
        (db,      ["yield", "--since", "2026-02-30"],    2, "--since 2026-02-30: not a time"),
        (db,      ["phone"],                             2, "phone takes SERIAL"),
        (db,      ["yield", "extra"],                    2, "yield takes no arguments"),
        (db,      ["ingest"],                            2, "ingest takes REPORT..."),
        (db,      ["--json"],                            2, "no command"),
        # The option table's refusals, in every program's one form; a unique
        # beginning of a name will do.
        (db,      ["yield", "--bogus"],                  2, "mmi-results: unknown option '--bogus'\n"
                                                            "Try 'mmi-results --help' for more information.\n"),
        (db,      ["yield", "--db"],                     2, "option '--db' needs a value"),
        (db,      ["yield", "--s", "S1"],                2, "option '--s' is ambiguous: --since, --station, --script"),
        (db,      ["yield", "--json=yes"],               2, "option '--json' takes no value"),
        (db,      ["yield", "--stat", "S1", "--by", "day"], 0, ""),
        (db,      ["ingest", os.path.join(tmp, "none")], 1, "cannot read " + os.path.join(tmp, "none")),
        (missing, ["yield"],                             1, "no results database at " + missing.url),
    ]
    # clang-format on
    for database, args, status, message in cases:
        done = tool.run(database, *args, check=False)
        checks.equal(f"mmi-results {' '.join(args)}: exit status", done.returncode, status)
        checks.true(f"mmi-results {' '.join(args)}: says why", message in done.stderr, done.stderr)
    checks.true("a question never makes a database", not os.path.exists(missing.url))


CASES = [case_command_line, case_every_fixture_then_again, case_grown_and_cut_short, case_malformed_lines, case_refused_format,
         case_one_run_in_two_files]


def main():
    binary, fixtures, engine = sys.argv[1:]
    tool = Tool(binary)
    checks = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        for case in CASES:
            try:
                case(tool, engine, fixtures, tmp, checks)
            except AssertionError as e:
                checks.failures.append(f"{case.__name__}: {e}")
    return checks.conclude(f"mmi-results on {engine}")


if __name__ == "__main__":
    sys.exit(main())
