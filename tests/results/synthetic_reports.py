"""Report files of many runs, written quickly and deterministically, in the
form mmi-host writes (format 2, with measurements): for the concurrency
test, where volume matters more than realism."""
import json
import random


def write_report(path, *, station, phone, start_utc, requests, seed, end=True):
    rng = random.Random(seed)
    ms = 1000.0 + seed
    lines = [{"record": "header", "format": 2, "mmi_host_version": "1.1.0", "module_version": "1.1.0",
              "module_path": "/opt/mmi/lib/mmi/mmi_wifi.so", "module_build_id": None, "host": f"host-{station}",
              "start_utc": start_utc, "start_ms": ms, "station": station, "phone": phone,
              "script": "/opt/line/wcn-rf.txt", "script_sha256": "ab" * 32, "config": [], "run_mode": 0,
              "dispatch": "entry", "sim": True, "sim_state": None, "requests_from": "script", "timeout_s": 30,
              "strict": False, "fail_fast": False}]
    command_id = 0
    failed = 0
    for index in range(1, requests + 1):
        commands = []
        for _ in range(2):
            command_id += 1
            commands.append({"id": command_id, "thread": 0, "call": "system", "text": f"iwpriv wlan0 step {index}",
                             "start_ms": ms, "end_ms": ms + 5, "status": 0, "exit_code": 0, "signal": None,
                             "failed_on_purpose": False})
        measurements = []
        if index % 4 == 0:
            good = rng.gauss(9850, 40)
            measurements = [
                {"name": "rx_good", "value": good, "unit": "packets", "low": 900, "high": None,
                 "outcome": "pass" if good >= 900 else "fail", "reason": None},
                {"name": "rx_per", "value": (10000 - good) / 10000, "unit": None, "low": None, "high": 0.1,
                 "outcome": "pass", "reason": None}]
        outcome = "fail" if rng.random() < 0.01 else "pass"
        failed += outcome != "pass"
        lines.append({"record": "request", "index": index, "line": index, "round": 1, "attempt": 1, "final": True,
                      "teardown": False, "text": f"rx {index % 40} report", "start_utc": start_utc, "start_ms": ms,
                      "end_ms": ms + 500, "duration_ms": 500.0, "replies": [{"ms": ms + 400, "text": "ok\n"}],
                      "verdict": 0 if outcome == "pass" else -1, "outcome": outcome, "expectation": None,
                      "no_reply": False, "reply_disagrees": False, "measurements": measurements,
                      "commands": commands, "ends": [], "threads": []})
        ms += 500
    if end:
        lines.append({"record": "end", "passed": requests - failed, "failed": failed, "not_run": 0,
                      "total_ms": ms, "ended": "completed", "exit_status": 1 if failed else 0,
                      "commands": [], "ends": [], "threads": []})
    with open(path, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(json.dumps(line, separators=(",", ":")) + "\n")
