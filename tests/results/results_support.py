"""What every mmi-results test script shares: a fresh database of either
engine, running mmi-results, counting rows behind its back, and comparing
its JSON answers with the oracle's."""
import json
import math
import os
import sqlite3
import subprocess
import sys

ENGINES = ("sqlite", "postgresql")
TABLES = ("runs", "requests", "attempts", "measurements", "commands")


class Database:
    """A new, empty database: a SQLite file in `workdir`, or a database of
    its own on the server that scratch-postgres.sh started (MMI_RESULTS_PG)."""

    def __init__(self, engine, workdir, name):
        self.engine = engine
        if engine == "sqlite":
            self.url = os.path.join(workdir, name + ".db")
            return
        base = os.environ.get("MMI_RESULTS_PG")
        if not base:
            sys.exit("MMI_RESULTS_PG is not set: run this under results/scratch-postgres.sh")
        self.psql = os.path.join(os.environ["MMI_RESULTS_PG_BIN"], "psql")
        self._sql(base, f'CREATE DATABASE "{name}"')
        self.url = base.replace("///postgres?", f"///{name}?", 1)

    def _sql(self, url, statement):
        done = subprocess.run([self.psql, url, "-X", "-At", "-v", "ON_ERROR_STOP=1", "-c", statement],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, check=False)
        if done.returncode != 0:
            raise RuntimeError(f"psql {statement!r}: {done.stderr.strip()}")
        return done.stdout

    def scalar(self, statement):
        if self.engine == "sqlite":
            with sqlite3.connect(self.url) as db:
                return db.execute(statement).fetchone()[0]
        return int(self._sql(self.url, statement).strip())

    def counts(self):
        return {t: self.scalar(f"SELECT COUNT(*) FROM {t}") for t in TABLES}


class Tool:
    def __init__(self, binary):
        self.binary = binary

    def run(self, db, *args, check=True):
        done = subprocess.run([self.binary, "--db", db.url, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=300, check=False)
        if check and done.returncode != 0:
            raise AssertionError(f"mmi-results {' '.join(args)}: status {done.returncode}: {done.stderr.strip()}")
        return done

    def answer(self, db, *args):
        return json.loads(self.run(db, *args, "--json").stdout)


def close(a, b):
    """Numbers equal but for rounding; everything else exactly."""
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and not isinstance(a, bool):
        return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-12)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(close(a[k], b[k]) for k in a)
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    return a == b


def subset(answer, expected):
    """`answer` with only the keys `expected` has (recursively, in lists too)."""
    if isinstance(expected, dict) and isinstance(answer, dict):
        return {k: subset(answer.get(k), v) for k, v in expected.items()}
    if isinstance(expected, list) and isinstance(answer, list):
        return [subset(a, e) for a, e in zip(answer, expected)] + answer[len(expected):]
    return answer


class Checks:
    """Collects failures; each check names what it proves."""

    def __init__(self):
        self.failures = []
        self.passed = 0

    def equal(self, what, got, expected):
        if close(subset(got, expected), expected):
            self.passed += 1
        else:
            self.failures.append(f"{what}:\n    got      {json.dumps(subset(got, expected), sort_keys=True)}"
                                 f"\n    expected {json.dumps(expected, sort_keys=True)}")

    def true(self, what, condition, detail=""):
        if condition:
            self.passed += 1
        else:
            self.failures.append(f"{what}{': ' + detail if detail else ''}")

    def conclude(self, summary):
        for f in self.failures:
            print("FAIL:", f)
        print(f"{summary}: {self.passed} checks held, {len(self.failures)} failed")
        return 1 if self.failures else 0
