#!/usr/bin/env python3
"""Checks mmi-timeline's trace-event file for a report: a standard JSON-schema
validator holds it against the format's required fields, and its events
must be the report's commands, requests and replies, at their times.

usage: check_trace_events.py SCHEMA REPORT -- TOOL-COMMAND...
Exit 77 (skipped) when python3-jsonschema is missing."""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_records  # noqa: E402

try:
    import jsonschema
except ImportError:
    print("skipped: python3-jsonschema is not installed (tests/timeline/packages.txt lists it)")
    sys.exit(77)


def main():
    schema_path, report_path, sep, *tool = sys.argv[1:]
    assert sep == "--" and tool, __doc__
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "trace.json")
        subprocess.run(tool + ["--trace-events", out, report_path], check=True)
        with open(out, encoding="utf-8") as f:
            trace = json.load(f)
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    jsonschema.Draft202012Validator(schema).validate(trace)

    run = report_records.read(report_path)
    events = trace["traceEvents"]
    failures = []

    def near(a, b):
        return abs(a - b) < 0.01

    def us(ms):
        return (ms - run["first_ms"]) * 1000

    names = {e["tid"]: e["args"]["name"] for e in events if e["ph"] == "M" and e["name"] == "thread_name"}
    command_events = {e["args"]["id"]: e for e in events if e["ph"] == "X" and e.get("cat") == "command"}
    if sorted(command_events) != sorted(run["commands"]):
        failures.append(f"command ids {sorted(command_events)} != report's {sorted(run['commands'])}")
    last = max([c.get("end_ms") or c["start_ms"] for c in run["commands"].values()] +
               [q.get("end_ms", 0) for q in run["requests"]])
    # A command still running when the run ended runs until its end.
    header, end = run["header"], run["end"]
    if header and end and end.get("total_ms") is not None:
        last = max(last, header["start_ms"] + end["total_ms"])
    tid_of_thread = {}
    for cid, c in run["commands"].items():
        e = command_events.get(cid)
        if e is None:
            continue
        end = c.get("end_ms") if c.get("end_ms") is not None else last
        if e["name"] != c["text"] or e["args"]["text"] != c["text"]:
            failures.append(f"command {cid}: name {e['name']!r} != {c['text']!r}")
        if not near(e["ts"], us(c["start_ms"])) or not near(e["dur"], (end - c["start_ms"]) * 1000):
            failures.append(f"command {cid}: ts/dur {e['ts']}/{e['dur']} do not match the report")
        if e["args"]["exit_code"] != c.get("exit_code") or e["args"]["status"] != c.get("status"):
            failures.append(f"command {cid}: status {e['args']} != report's {c}")
        if tid_of_thread.setdefault(c["thread"], e["tid"]) != e["tid"]:
            failures.append(f"command {cid}: thread {c['thread']} on a second track {e['tid']}")
        if e["tid"] not in names:
            failures.append(f"command {cid}: track {e['tid']} has no thread_name")
    if len(set(tid_of_thread.values())) != len(tid_of_thread):
        failures.append(f"two threads share a track: {tid_of_thread}")

    ran = [q for q in run["requests"] if q.get("start_ms") is not None]
    spans = [e for e in events if e["ph"] == "X" and e.get("cat") == "request"]
    if [(e["name"], e["args"]["outcome"]) for e in spans] != [(q["text"], q["outcome"]) for q in ran]:
        failures.append("request spans do not match the requests that ran")
    for e, q in zip(spans, ran):
        if not near(e["ts"], us(q["start_ms"])) or not near(e["dur"], (q["end_ms"] - q["start_ms"]) * 1000):
            failures.append(f"request {q['index']}: span times do not match")
    replies = [e for e in events if e["ph"] == "i" and e.get("cat") == "reply"]
    expected = [(q["index"], r["text"], us(r["ms"])) for q in ran for r in q["replies"]]
    if len(replies) != len(expected) or any(
            e["args"]["request"] != i or e["args"]["text"] != t or not near(e["ts"], ts)
            for e, (i, t, ts) in zip(replies, expected)):
        failures.append("reply instants do not match the replies")

    return report_records.conclude(
        failures, f"{len(command_events)} commands, {len(spans)} requests, {len(replies)} replies checked")


if __name__ == "__main__":
    sys.exit(main())
