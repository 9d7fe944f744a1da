#!/usr/bin/env python3
"""Renders mmi-timeline's picture of a run that timed out in headless
Chromium and checks what a person looking for the failure sees, as the
browser lays it out:
- the timed-out request's band is the widest band of the picture, however
  short the other requests and however much of its hang is drawn
  compressed;
- its label lies within its band and says where it hung: "timed out in: "
  and the start of the command that was still running when it timed out
  (the report's own record of it, worked out here);
- its hover text carries that command whole.

usage: failed_band_check.py CHROMIUM REPORT -- TOOL-COMMAND...
Exit 77 (skipped) when CHROMIUM is not an executable."""
import html
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_records  # noqa: E402
from headless_chromium import Browser, BrowserError, BrowserTimeout, write_svg_page  # noqa: E402

MEASURE = r"""
<script>
(function () {
  const box = e => e.getBoundingClientRect();
  const bands = [];
  for (const group of document.querySelectorAll('g.request')) {
    const band = group.querySelector('rect.band');
    const label = group.querySelector('text.band-label');
    const title = group.querySelector('title');
    if (!band) continue;
    const b = box(band);
    const l = label ? box(label) : null;
    bands.push({index: Number(group.getAttribute('data-index')), outcome: group.getAttribute('data-outcome'),
                left: b.left, right: b.right, width: b.width,
                label: label ? label.textContent : null, label_left: l && l.left, label_right: l && l.right,
                title: title ? title.textContent : ''});
  }
  const pre = document.createElement('pre');
  pre.id = 'measured';
  pre.textContent = JSON.stringify(bands);
  document.body.appendChild(pre);
})();
</script>
"""

REASON = "timed out in: "
# The label may be cut to the band's width, but never below this much of
# the command.
LEAST_OF_THE_COMMAND = 8


def hung_command(run, request):
    """The command of the request still running when the request ended: the
    last one started that had not ended before it."""
    start, end = request["start_ms"], request["end_ms"]
    running = [c for c in run["commands"].values() if start <= c["start_ms"] <= end
               and (c.get("end_ms") is None or c["end_ms"] >= end)]
    return max(running, key=lambda c: c["start_ms"])["text"] if running else None


def main():
    binary, report, sep, *tool = sys.argv[1:]
    assert sep == "--" and tool, __doc__
    if not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
        print(f"skipped: no Chromium at {binary!r} (tests/timeline/packages.txt lists chromium)")
        return 77
    run = report_records.read(report)
    timed_out = [q for q in run["requests"] if q["outcome"] == "timeout"]
    failures = []
    if len(timed_out) != 1:
        return report_records.conclude([f"the report has {len(timed_out)} timed-out requests, not one"], "")
    request = timed_out[0]
    command = hung_command(run, request)
    if command is None:
        return report_records.conclude([f"request {request['index']} has no command running at its end"], "")
    with tempfile.TemporaryDirectory() as tmp:
        svg_path = os.path.join(tmp, "timeline.svg")
        subprocess.run(tool + ["--svg", svg_path, report], check=True)
        with open(svg_path, encoding="utf-8") as f:
            svg = f.read()
        page = os.path.join(tmp, "measure.html")
        write_svg_page(page, svg, MEASURE)
        try:
            with Browser(binary, os.path.join(tmp, "profile")) as browser:
                # A headless browser's own window size.
                dom = browser.open("file://" + page, 800, 600).dom()
        except (BrowserTimeout, BrowserError) as e:
            return report_records.conclude([str(e)], "")
    found = re.search(r'<pre id="measured">(.*?)</pre>', dom, re.S)
    if not found:
        return report_records.conclude(["the page's measuring script left no result"], "")
    bands = {b["index"]: b for b in json.loads(html.unescape(found.group(1)))}
    mine = bands.get(request["index"])
    if mine is None:
        return report_records.conclude([f"no band for the timed-out request {request['index']}"], "")
    wider = [b for b in bands.values() if b["index"] != mine["index"] and b["width"] >= mine["width"]]
    if wider:
        failures.append(f"band {mine['index']} ({mine['width']:.1f} px) is not the widest: " +
                        ", ".join(f"{b['index']} ({b['width']:.1f} px)" for b in wider))
    label = mine["label"] or ""
    said = label.split(REASON, 1)[1].rstrip("\u2026") if REASON in label else None
    if said is None:
        failures.append(f"its label does not say why: {label!r}")
    elif not command.startswith(said) or len(said) < min(len(command), LEAST_OF_THE_COMMAND):
        failures.append(f"its label names {said!r}, not the hung command {command!r}")
    if mine["label"] is not None and (mine["label_left"] < mine["left"] - 0.5 or
                                      mine["label_right"] > mine["right"] + 0.5):
        failures.append(f"its label ({mine['label_left']:.1f} to {mine['label_right']:.1f}) spills out of its "
                        f"band ({mine['left']:.1f} to {mine['right']:.1f})")
    if REASON + command not in mine["title"]:
        failures.append(f"its hover text lacks {REASON + command!r}: {mine['title']!r}")
    others = max((b["width"] for b in bands.values() if b["index"] != mine["index"]), default=0)
    return report_records.conclude(
        failures, f"request {mine['index']}: {mine['width']:.1f} px against at most {others:.1f} px; {label!r}")


if __name__ == "__main__":
    sys.exit(main())
