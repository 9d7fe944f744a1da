#!/usr/bin/env python3
"""Eight stations ingesting into one database at once lose nothing and
duplicate nothing: eight mmi-results processes start together on a new
database (so they also race to create its schema), each with the runs of
its own station, one run that every station sends too, and one of its own
files twice. Afterwards every table holds exactly what the files hold.

usage: concurrent_check.py MMI_RESULTS sqlite|postgresql
(postgresql: run it under results/scratch-postgres.sh)"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_oracle as oracle  # noqa: E402
from results_support import Checks, Database, Tool  # noqa: E402
from synthetic_reports import write_report  # noqa: E402

STATIONS = 8
RUNS_PER_STATION = 6
REQUESTS_PER_RUN = 60
DEADLINE_S = 240


def main():
    binary, engine = sys.argv[1:]
    checks = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        shared = os.path.join(tmp, "shared.jsonl")
        write_report(shared, station="S0", phone="P-shared", start_utc="2026-12-22T06:00:00.000Z",
                     requests=REQUESTS_PER_RUN, seed=0)
        lists = []
        for s in range(1, STATIONS + 1):
            own = []
            for r in range(RUNS_PER_STATION):
                path = os.path.join(tmp, f"S{s}-{r}.jsonl")
                write_report(path, station=f"S{s}", phone=f"P{s}{r:02d}",
                             start_utc=f"2026-12-22T{8 + r:02d}:{s:02d}:00.000Z", requests=REQUESTS_PER_RUN,
                             seed=s * 100 + r, end=r != RUNS_PER_STATION - 1)
                own.append(path)
            lists.append(own + [shared, own[0]])
        every_file = [shared] + [p for own in lists for p in own[:RUNS_PER_STATION]]
        db = Database(engine, tmp, "eight_stations")
        ingesters = [subprocess.Popen([binary, "--db", db.url, "ingest", *files], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True) for files in lists]
        for number, ingester in enumerate(ingesters, 1):
            out, err = ingester.communicate(timeout=DEADLINE_S)
            checks.true(f"ingester {number} succeeded", ingester.returncode == 0,
                        f"status {ingester.returncode}: {err.strip()}")
        expected = oracle.record_counts(oracle.read_runs(every_file))
        checks.equal("every table holds exactly what the files hold", db.counts(), expected)
        checks.equal("the schema was made once", db.scalar("SELECT COUNT(*) FROM schema_version"), 1)
        answer = Tool(binary).answer(db, "yield")
        checks.equal("every run counts once in the yield", answer["all"]["runs"], 1 + STATIONS * RUNS_PER_STATION)
        return checks.conclude(f"{STATIONS} ingesters at once on {engine}, {expected['attempts']} request records")


if __name__ == "__main__":
    sys.exit(main())
