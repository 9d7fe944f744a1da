#!/usr/bin/env python3
"""The results page in headless Chromium:
- it is one file that needs nothing else: no script, stylesheet, image,
  font or address of its own to fetch;
- it renders, and in the browser's own layout no two labels of a chart
  overlap, no label lies on a bar or point, every label lies inside its chart, no block of the page lies
  over another and no table cell is cut off;
- the numbers it shows are the queries' (mmi-results ... --json): the
  yield tables and the yield over time, the failures' table and Pareto
  bars, the measurement table, and one histogram per measurement holding
  all its values with its limits drawn where the query says; the failing
  measurement's histogram shows its values out of limits.

usage: page_check.py CHROMIUM MMI_RESULTS FIXTURE_DIR
Exit 77 (skipped) when CHROMIUM is not an executable."""
import glob
import html
import json
import math
import os
import re
import struct
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "timeline"))
from results_support import Checks, Database, Tool  # noqa: E402
from headless_chromium import Browser, BrowserError, BrowserTimeout  # noqa: E402

# What a self-contained page must not hold.
FETCHING = [r"<script", r"<link", r"<img", r"<iframe", r"<object", r"\bsrc\s*=", r"\bhref\s*=", r"url\(",
            r"@import", r"https?:", r"@font-face"]

MEASURE = r"""
<script>
(function () {
  const box = e => e.getBoundingClientRect();
  const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
                            Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
  const out = {problems: [], labels: 0, tables: [], pareto: [], histograms: [], days: []};
  for (const svg of document.querySelectorAll('svg.chart')) {
    const frame = box(svg);
    const texts = [...svg.querySelectorAll('text')];
    const boxes = texts.map(box);
    out.labels += texts.length;
    boxes.forEach((a, i) => {
      if (a.width === 0) out.problems.push('empty label ' + texts[i].textContent);
      if (a.left < frame.left - 0.5 || a.right > frame.right + 0.5 || a.top < frame.top - 0.5 ||
          a.bottom > frame.bottom + 0.5)
        out.problems.push(svg.getAttribute('class') + ': label outside its chart: ' + texts[i].textContent);
      for (let j = i + 1; j < boxes.length; ++j)
        if (overlap(a, boxes[j]))
          out.problems.push(svg.getAttribute('class') + ': labels overlap: ' + texts[i].textContent + ' | ' +
                            texts[j].textContent);
    });
    for (const r of svg.querySelectorAll('rect, line, circle')) {
      const b = box(r);
      if (b.left < frame.left - 0.5 || b.right > frame.right + 0.5 || b.top < frame.top - 0.5 ||
          b.bottom > frame.bottom + 0.5)
        out.problems.push(svg.getAttribute('class') + ': a mark outside its chart');
      // Bars, swatches and points never lie under a label.
      if (r.tagName !== 'line')
        boxes.forEach((a, i) => {
          if (overlap(a, b)) out.problems.push(svg.getAttribute('class') + ': a label on a mark: ' + texts[i].textContent);
        });
    }
  }
  const blocks = [...document.querySelectorAll('h1, h2, h3, p, table, svg.chart, figcaption')];
  for (let i = 0; i < blocks.length; ++i)
    for (let j = i + 1; j < blocks.length; ++j)
      if (!blocks[i].contains(blocks[j]) && !blocks[j].contains(blocks[i]) && overlap(box(blocks[i]), box(blocks[j])))
        out.problems.push('blocks overlap: ' + blocks[i].tagName + ' ' + blocks[i].textContent.slice(0, 30) +
                          ' | ' + blocks[j].tagName + ' ' + blocks[j].textContent.slice(0, 30));
  for (const cell of document.querySelectorAll('td, th'))
    if (cell.scrollWidth > cell.clientWidth + 1) out.problems.push('cell cut off: ' + cell.textContent);
  for (const table of document.querySelectorAll('table')) {
    out.tables.push({kind: table.getAttribute('class'),
                     header: [...table.querySelectorAll('th')].map(c => c.textContent),
                     rows: [...table.querySelectorAll('tbody tr')].map(r => [...r.cells].map(c => c.textContent))});
  }
  for (const g of document.querySelectorAll('svg.pareto g.failure'))
    out.pareto.push({name: g.dataset.step, count: +g.dataset.phones,
                     shown: g.querySelector('text.count').textContent, width: box(g.querySelector('rect.bar')).width});
  for (const svg of document.querySelectorAll('svg.histogram')) {
    const bins = [...svg.querySelectorAll('g.bin')];
    out.histograms.push({name: svg.dataset.name, count: +svg.dataset.count,
                         binned: bins.reduce((s, b) => s + +b.dataset.count, 0),
                         out: bins.reduce((s, b) => s + +b.dataset.out, 0),
                         limits: [...svg.querySelectorAll('.limit')].map(l => [l.dataset.limit, +l.dataset.value]),
                         drawn: [...svg.querySelectorAll('line.limit')].length});
  }
  for (const c of document.querySelectorAll('svg.yield-over-time circle'))
    out.days.push({day: c.dataset.day, series: c.dataset.series, value: +c.dataset.value});
  const pre = document.createElement('pre');
  pre.id = 'measured';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
})();
</script>
"""


# The page's size in the browser: the screenshot's, and the layout's that
# is measured.
WINDOW = (1280, 4000)


def percent(fraction):
    return f"{fraction * 100:.1f}%"


def same_number(shown, value, digits=6):
    """A shown figure (%.6g, or a percentage) is the query's value."""
    if value is None:
        return shown == "-"
    if shown.endswith("%"):
        return shown == percent(value)
    return math.isclose(float(shown), value, rel_tol=10 ** -(digits - 1), abs_tol=1e-12)


def rows_of(measured, kind):
    tables = [t for t in measured["tables"] if t["kind"] == kind]
    return tables[0] if tables else {"header": [], "rows": []}


def check_yield(checks, measured, by, answer):
    table = rows_of(measured, f"yield by-{by}")
    expected = answer["groups"] + [answer["all"]]
    checks.equal(f"yield by {by}: the rows", [r[0] for r in table["rows"]], [g["key"] for g in expected])
    for row, group in zip(table["rows"], expected):
        shown = dict(zip(table["header"], row))
        for column, key in (("phones", "phones"), ("runs", "runs"), ("first pass", "first_pass"),
                            ("final pass", "final_pass"), ("passed on retest", "passed_on_retest")):
            checks.equal(f"yield by {by}, {group['key']}: {column}", int(shown[column]), group[key])
        for column, key in (("first-pass yield", "first_pass_yield"), ("final yield", "final_yield")):
            checks.equal(f"yield by {by}, {group['key']}: {column}", shown[column],
                         "-" if group[key] is None else percent(group[key]))


def main():
    binary, tool_path, fixtures = sys.argv[1:]
    if not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
        print(f"skipped: no Chromium at {binary!r} (tests/results/packages.txt lists chromium)")
        return 77
    tool = Tool(tool_path)
    checks = Checks()
    with tempfile.TemporaryDirectory() as tmp:
        db = Database("sqlite", tmp, "page")
        tool.run(db, "ingest", *sorted(glob.glob(os.path.join(fixtures, "wcn-*.jsonl")) +
                                       glob.glob(os.path.join(fixtures, "f2-*.jsonl"))))
        page = os.path.join(tmp, "results.html")
        tool.run(db, "page", page)
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for pattern in FETCHING:
            checks.true(f"the page fetches nothing: no {pattern}", not re.search(pattern, text, re.I))

        shot = os.path.join(tmp, "shot.png")
        measuring = os.path.join(tmp, "measure.html")
        with open(measuring, "w", encoding="utf-8") as f:
            f.write(text.replace("</body>", MEASURE + "</body>"))
        try:
            with Browser(binary, os.path.join(tmp, "profile")) as browser:
                shown = browser.open("file://" + page, *WINDOW)
                shown.screenshot(shot)
                shown.close()
                dom = browser.open("file://" + measuring, *WINDOW).dom()
        except (BrowserTimeout, BrowserError) as e:
            print(f"FAIL: {e}")
            return 1
        with open(shot, "rb") as f:
            head = f.read(24)
        checks.true("Chromium renders the page", head[:8] == b"\x89PNG\r\n\x1a\n" and
                    struct.unpack(">II", head[16:24]) == WINDOW)

        found = re.search(r'<pre id="measured">(.*?)</pre>', dom, re.S)
        if not found:
            print("FAIL: the page's measuring script left no result")
            return 1
        measured = json.loads(html.unescape(found.group(1)))
        for problem in measured["problems"]:
            checks.failures.append(problem)

        for by in ("station", "script", "day"):
            check_yield(checks, measured, by, tool.answer(db, "yield", "--by", by))
        by_day = tool.answer(db, "yield", "--by", "day")["groups"]
        checks.equal("yield over time: a point per day and series",
                     sorted((d["day"], d["series"], d["value"]) for d in measured["days"]),
                     sorted([(g["key"], "first-pass", g["first_pass_yield"]) for g in by_day if g["phones"]] +
                            [(g["key"], "final", g["final_yield"]) for g in by_day if g["phones"]]))

        failures = tool.answer(db, "failures")["steps"]
        table = rows_of(measured, "failures")
        checks.equal("the failures table: each step, then its measurements out of limits", table["rows"],
                     [row for f in failures for row in
                      [[f["step"], str(f["phones"]), percent(f["share"]), percent(f["cumulative"])]] +
                      [["  " + m["name"], str(m["phones"]), "", ""] for m in f["measurements"]]])
        checks.equal("a Pareto bar per first failing step, most phones first",
                     [(p["name"], p["count"], p["shown"]) for p in measured["pareto"]],
                     [(f["step"], f["phones"], f"{f['phones']} ({percent(f['share'])})") for f in failures])
        times = tool.answer(db, "throughput")
        checks.equal("the test time table: a row per station and day",
                     [r[:4] for r in rows_of(measured, "throughput")["rows"]],
                     [[t["station"], t["day"], str(t["runs"]), str(t["timed_runs"])] for t in times])
        widths = [p["width"] for p in measured["pareto"]]
        checks.true("the bars' lengths follow the counts",
                    all(abs(w / widths[0] - p["count"] / measured["pareto"][0]["count"]) < 0.02
                        for w, p in zip(widths, measured["pareto"]) if p["count"] > 1), str(widths))

        answer = tool.answer(db, "measurements")
        table = rows_of(measured, "measurements")
        checks.equal("a measurement table row per measurement", [r[0] for r in table["rows"]],
                     [m["name"] for m in answer])
        for row, m in zip(table["rows"], answer):
            shown = dict(zip(table["header"], row))
            for column in ("count", "out of limits"):
                checks.equal(f"measurement {m['name']}: {column}", int(shown[column]),
                             m["count" if column == "count" else "out_of_limits"])
            for column in ("mean", "sd", "min", "max"):
                checks.true(f"measurement {m['name']}: {column}", same_number(shown[column], m[column]),
                            f"{shown[column]} shown, {m[column]} asked")
            for column in ("Cp", "Cpk"):
                asked = m[column.lower()]
                checks.true(f"measurement {m['name']}: {column}", shown[column] == "-" if asked is None
                            else abs(float(shown[column]) - asked) <= 0.005, f"{shown[column]} shown, {asked}")
            checks.equal(f"measurement {m['name']}: the caveat of few values",
                         shown["note"].startswith("under 30 values"),
                         m["few_samples"] and (m["cp"] is not None or m["cpk"] is not None))

        histograms = {h["name"]: h for h in measured["histograms"]}
        checks.equal("a histogram per measurement with values", sorted(histograms),
                     sorted(m["name"] for m in answer if m["count"]))
        for m in answer:
            h = histograms.get(m["name"])
            if not h:
                continue
            checks.equal(f"histogram {m['name']} holds every value", (h["count"], h["binned"]), (m["count"], m["count"]))
            checks.equal(f"histogram {m['name']}: its out-of-limit values", h["out"], m["out_of_limits"])
            limits = ([("exact", m["low"])] if m["low"] is not None and m["low"] == m["high"] else
                      [(k, m[k]) for k in ("low", "high") if m[k] is not None])
            checks.equal(f"histogram {m['name']}: its limits", sorted(h["limits"]), sorted([list(x) for x in limits]))
        bad = histograms.get("rx_good", {})
        checks.true("the failing measurement's histogram draws its limit and the values beyond it",
                    bad.get("drawn") == 1 and bad.get("out", 0) > 0, json.dumps(bad))
        return checks.conclude(f"the page in Chromium, {measured['labels']} chart labels")


if __name__ == "__main__":
    sys.exit(main())
