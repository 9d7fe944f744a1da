"""What the timeline checks share: reading a run report (JSON Lines) the way
docs/run-records.md says a reader must (commands, their later ends and
threads merge by id), and how a check ends."""
import json


def read(path):
    header, requests, commands, threads, end = None, [], {}, {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if not line.strip():
                continue
            record = json.loads(line)
            kind = record["record"]
            if kind == "header":
                header = record
                continue
            if kind == "request":
                requests.append(record)
            elif kind == "end":
                end = record
            for c in record.get("commands", []):
                commands[c["id"]] = dict(c)
            for e in record.get("ends", []):
                commands[e["id"]].update(e)
            for t in record.get("threads", []):
                threads.setdefault(t["id"], {}).update({k: v for k, v in t.items() if v is not None})
    starts = [c["start_ms"] for c in commands.values()] + [q["start_ms"] for q in requests if "start_ms" in q]
    first = min(starts + ([header["start_ms"]] if header else []))
    return {"header": header, "requests": requests, "commands": commands, "threads": threads, "end": end,
            "first_ms": first}


def conclude(failures, summary):
    """Prints each failure and the summary; the exit status for them."""
    for f in failures:
        print("FAIL:", f)
    print(summary)
    return 1 if failures else 0
