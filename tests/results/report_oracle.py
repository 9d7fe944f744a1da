"""The answers mmi-results must give, worked out here from the report files
themselves, independently of its code, by the rules its README states:

- a run is its header (host, start_utc, start_ms, module_path): the same
  run from two files, or from a file and its grown copy, is one run;
- a run passed when its end record's exit status is 0; a run without an
  end record is incomplete and did not pass;
- a request is (round, index); its outcome is its latest attempt's;
  pass, not_run and skipped are no failure;
- per phone, of the runs a filter lets through: its first run decides
  first-pass, its last final, and it counts in the group (station,
  script, day) of its first run, while each run counts in the group it
  ran in; a run without a phone serial is a phone of its own;
- the failures' Pareto counts each phone whose last run did not pass
  once, at the first request (round, index) of that run whose latest
  attempt failed, with the measurements out of limits of that attempt;
- test time per station and day: the end records' total_ms;
- measurement statistics take every value of every attempt, grouped by
  name, unit and limits.
A line that does not parse, or lacks what a record needs, is skipped; a
header of a format above 2 makes its run skipped."""
import json
import math
import os
import statistics

NOT_FAILURES = {"pass", "not_run", "skipped"}


def _records(path):
    with open(path, "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    for number, raw in enumerate(lines, 1):
        if not raw.strip():
            continue
        try:
            record = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError):
            continue
        if isinstance(record, dict):
            yield number, record


def read_runs(paths):
    """run key -> {"header", "requests": {(round, index): {attempt: record}}, "end"}"""
    runs = {}
    for path in paths:
        current = None
        for _, r in _records(path):
            kind = r.get("record")
            if kind == "header":
                fmt = r.get("format", 1)
                if not isinstance(fmt, int) or fmt > 2 or not isinstance(r.get("start_utc"), str):
                    current = None
                    continue
                key = json.dumps([r.get("host"), r.get("start_utc"), r.get("start_ms"), r.get("module_path")])
                if isinstance(r.get("run_id"), str) and r["run_id"]:
                    key = json.dumps(["run_id", r["run_id"]])
                current = runs.setdefault(key, {"header": r, "requests": {}, "end": None, "commands": set()})
            elif current is None:
                continue
            elif kind == "request":
                if not isinstance(r.get("index"), int) or not isinstance(r.get("text"), str) \
                        or not isinstance(r.get("outcome"), str):
                    continue
                slot = current["requests"].setdefault((r.get("round") or 1, r["index"]), {})
                if (r.get("attempt") or 1) not in slot:
                    slot[r.get("attempt") or 1] = r
                    current["commands"].update(c["id"] for c in r.get("commands") or [])
            elif kind == "end" and isinstance(r.get("ended"), str) and current["end"] is None:
                current["end"] = r
                current["commands"].update(c["id"] for c in r.get("commands") or [])
    return runs


def outcome(run):
    end = run["end"]
    if end is None:
        return "incomplete"
    if end.get("exit_status") is not None:
        return "pass" if end["exit_status"] == 0 else "fail"
    return "pass" if end["ended"] == "completed" and not end.get("failed") else "fail"


def script_name(header):
    script = header.get("script")
    return os.path.basename(script) if script else None


def script_sha256(run):
    """From the header, or, for a script read from standard input, the end record."""
    return run["header"].get("script_sha256") or (run["end"] or {}).get("script_sha256")


def selected(runs, since=None, until=None, station=None, script=None):
    """The runs a filter lets through, oldest first (start_utc, as text)."""
    out = []
    for run in runs.values():
        h = run["header"]
        if since and h["start_utc"] < since:
            continue
        if until and h["start_utc"] >= until:
            continue
        if station and h.get("station") != station:
            continue
        if script and script not in (h.get("script"), script_name(h), script_sha256(run)):
            continue
        out.append(run)
    return sorted(out, key=lambda run: run["header"]["start_utc"])


def _phone(run, number):
    return run["header"].get("phone") or f"(no serial) {number}"


def _group_key(run, by, phone):
    h = run["header"]
    return {"station": h.get("station") or "-", "script": script_name(h) or "-",
            "day": h["start_utc"][:10], "phone": phone}[by]


def yield_answer(runs, by, **filters):
    phones = {}  # phone -> (its first run's group key, [passed, ...])
    run_counts = {}  # group key -> the runs that ran there
    for number, run in enumerate(selected(runs, **filters)):
        phone = _phone(run, number)
        key = _group_key(run, by, phone)
        run_counts[key] = run_counts.get(key, 0) + 1
        phones.setdefault(phone, (key, []))[1].append(outcome(run) == "pass")

    def row(key, members, ran):
        first = sum(1 for p in members if p[0])
        final = sum(1 for p in members if p[-1])
        n = len(members)
        return {"key": key, "phones": n, "runs": ran,
                "first_pass": first, "final_pass": final,
                "first_pass_yield": first / n if n else None, "final_yield": final / n if n else None,
                "passed_on_retest": sum(1 for p in members if not p[0] and p[-1])}

    keys = sorted(run_counts)
    return {"by": by,
            "groups": [row(k, [p for key, p in phones.values() if key == k], run_counts[k]) for k in keys],
            "all": row("all", [p for _, p in phones.values()], sum(run_counts.values()))}


def _latest_attempts(run):
    for key in sorted(run["requests"]):
        attempts = run["requests"][key]
        yield attempts[max(attempts)]


def failures_answer(runs, **filters):
    last = {}
    for number, run in enumerate(selected(runs, **filters)):
        last[_phone(run, number)] = run
    steps = {}  # step -> [phones, {measurement: phones}]
    failed = 0
    for run in last.values():
        if outcome(run) == "pass":
            continue
        failed += 1
        first = next((r for r in _latest_attempts(run) if r["outcome"] not in NOT_FAILURES), None)
        step = steps.setdefault(first["text"] if first else "(no request failed)", [0, {}])
        step[0] += 1
        for name in {m["name"] for m in (first or {}).get("measurements") or [] if m["outcome"] != "pass"}:
            step[1][name] = step[1].get(name, 0) + 1
    rows = sorted(steps.items(), key=lambda kv: (-kv[1][0], kv[0]))
    out, so_far = [], 0
    for name, (count, measured) in rows:
        so_far += count
        out.append({"step": name, "phones": count, "share": count / failed, "cumulative": so_far / failed,
                    "measurements": [{"name": n, "phones": c}
                                     for n, c in sorted(measured.items(), key=lambda kv: (-kv[1], kv[0]))]})
    return {"phones": len(last), "failed_phones": failed, "steps": out}


def throughput_answer(runs, **filters):
    rows = {}
    for run in selected(runs, **filters):
        key = (run["header"].get("station") or "-", run["header"]["start_utc"][:10])
        row = rows.setdefault(key, {"station": key[0], "day": key[1], "runs": 0, "timed_runs": 0, "test_ms": 0})
        row["runs"] += 1
        total = (run["end"] or {}).get("total_ms")
        if total is not None:
            row["timed_runs"] += 1
            row["test_ms"] += total
    for row in rows.values():
        timed = row["timed_runs"]
        row["mean_ms"] = row["test_ms"] / timed if timed else None
        row["units_per_hour"] = 3600000 * timed / row["test_ms"] if timed and row["test_ms"] > 0 else None
    return [rows[k] for k in sorted(rows)]


def measurements_answer(runs, **filters):
    groups = {}
    for run in selected(runs, **filters):
        for attempts in run["requests"].values():
            for r in attempts.values():
                for m in r.get("measurements") or []:
                    key = (m["name"], m.get("unit"), m.get("low"), m.get("high"))
                    groups.setdefault(key, []).append(m.get("value"))
    out = []
    for (name, unit, low, high), values in sorted(groups.items(), key=lambda kv: repr(kv[0])):
        present = [float(v) for v in values if v is not None]
        sd = statistics.stdev(present) if len(present) >= 2 else None
        mean = statistics.fmean(present) if present else None
        cpk = None
        cp = (high - low) / (6 * sd) if sd and low is not None and high is not None else None
        if sd and (low is not None or high is not None):
            nearer = min(d for d in ((mean - low) if low is not None else math.inf,
                                     (high - mean) if high is not None else math.inf))
            cpk = nearer / (3 * sd)
        out.append({"name": name, "unit": unit, "low": low, "high": high, "count": len(present),
                    "missing": len(values) - len(present), "mean": mean, "sd": sd,
                    "min": min(present) if present else None, "max": max(present) if present else None,
                    "cp": cp, "cpk": cpk, "few_samples": len(present) < 30,
                    "out_of_limits": sum(1 for v in present if (low is not None and v < low)
                                         or (high is not None and v > high))})
    return out


def phone_answer(runs, serial, **filters):
    out = []
    for run in selected(runs, **filters):
        if run["header"].get("phone") != serial:
            continue
        latest = list(_latest_attempts(run))
        out.append({"start_utc": run["header"]["start_utc"], "station": run["header"].get("station"),
                    "outcome": outcome(run),
                    "failed_requests": [r["text"] for r in latest if r["outcome"] not in NOT_FAILURES],
                    "failed_measurements": [m["name"] for r in latest for m in r.get("measurements") or []
                                            if m["outcome"] != "pass"]})
    return out


def record_counts(runs):
    """What the database's tables must hold."""
    requests = sum(len(run["requests"]) for run in runs.values())
    attempts = sum(len(a) for run in runs.values() for a in run["requests"].values())
    measurements = sum(len(r.get("measurements") or []) for run in runs.values()
                       for a in run["requests"].values() for r in a.values())
    commands = sum(len(run["commands"]) for run in runs.values())
    return {"runs": len(runs), "requests": requests, "attempts": attempts, "measurements": measurements,
            "commands": commands}
