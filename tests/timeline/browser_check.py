#!/usr/bin/env python3
"""Renders mmi-timeline's picture of a report in headless Chromium and checks
what a person would see:
- the screenshot is not blank, shows the command bars' and the outcomes'
  colours, and nothing is cut off at its right or bottom edge;
- in the rendered page (a wrapper that inlines the picture, whose script
  measures the browser's own layout): no two labels overlap, every bar lies
  inside its lane and inside the plot, every band inside the picture;
- the browser renders it within a bound (a picture it takes long over cannot
  be looked at); a long run's picture draws in detail each request that did
  not pass, or says how many it left out.

usage: browser_check.py CHROMIUM REPORT -- TOOL-COMMAND...
Exit 77 (skipped) when CHROMIUM is not an executable."""
import html
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import report_records  # noqa: E402
from headless_chromium import Browser, BrowserError, BrowserTimeout, write_svg_page  # noqa: E402

# Colours the picture must show (tools/report/timeline_style.h's palette).
COMMAND_BLUE = (0x00, 0x72, 0xB2)
OUTCOME_COLOURS = {"pass": (0x00, 0x9E, 0x73), "fail": (0xD5, 0x5E, 0x00), "timeout": (0xE6, 0x9F, 0x00)}
BAND_HEAD_OPACITY = 0.45

MEASURE = r"""
<script>
(function () {
  const box = e => e.getBoundingClientRect();
  const svg = box(document.querySelector('svg'));
  const out = {texts: 0, overlaps: [], outside: [], bars: 0, bands: 0};
  const texts = [...document.querySelectorAll('svg text')].filter(t => t.textContent.length > 0);
  const boxes = texts.map(box);
  out.texts = texts.length;
  for (let i = 0; i < boxes.length; ++i) {
    const a = boxes[i];
    if (a.width === 0 || a.height === 0) out.outside.push('empty label: ' + texts[i].textContent);
    if (a.left < svg.left || a.right > svg.right + 0.5 || a.top < svg.top || a.bottom > svg.bottom + 0.5)
      out.outside.push('label outside the picture: ' + texts[i].textContent);
    for (let j = i + 1; j < boxes.length; ++j) {
      const b = boxes[j];
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 0.5 && h > 0.5)
        out.overlaps.push(texts[i].textContent + ' | ' + texts[j].textContent);
    }
  }
  const plot = box(document.querySelector('.lane .lane-bg'));
  for (const lane of document.querySelectorAll('g.lane')) {
    const bg = box(lane.querySelector('.lane-bg'));
    for (const bar of lane.querySelectorAll('g.command rect.bar')) {
      ++out.bars;
      const b = box(bar);
      if (b.top < bg.top || b.bottom > bg.bottom + 0.5 || b.left < plot.left - 0.5 || b.right > plot.right + 0.5)
        out.outside.push('bar outside its lane: ' + bar.parentNode.getAttribute('data-id'));
    }
  }
  for (const band of document.querySelectorAll('g.request rect.band')) {
    ++out.bands;
    const b = box(band);
    if (b.left < plot.left - 0.5 || b.right > plot.right + 0.5 || b.bottom > svg.bottom)
      out.outside.push('band outside the plot: ' + band.parentNode.getAttribute('data-index'));
  }
  const pre = document.createElement('pre');
  pre.id = 'measured';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
})();
</script>
"""


# From the start of the picture's loading to its screenshot, 10^4 requests
# included: seconds on two cores shared with the rest of the suite (drawn
# whole, 10^4 requests once took 131 s); the bound is for a picture too big
# to look at, with room for those cores being busy.
RENDER_LIMIT_S = 60


def read_png(path):
    """RGB rows of an 8-bit RGB or RGBA PNG without interlacing, as Chromium writes."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG format"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def drawn_in_detail(svg, run):
    """The commands and the requests that ran which the picture draws as bars
    and bands, and the failed requests it leaves out of its detail: all of a
    short run; of a long one, those of its detail parts (the requests from
    data-first to data-last, the commands that started while they ran)."""
    ran = [q for q in run["requests"] if q.get("start_ms") is not None]
    parts = [(int(a), int(b)) for a, b in re.findall(r'<g class="detail" data-first="(\d+)" data-last="(\d+)"', svg)]
    if 'class="overview"' not in svg:
        return len(run["commands"]), len(ran), []
    bars, bands, shown = 0, 0, set()
    for first, last in parts:
        part = [q for q in ran if first <= q["index"] <= last]
        shown |= {q["index"] for q in part}
        bands += len(part)
        begin = min(q["start_ms"] for q in part)
        end = max(q.get("end_ms", q["start_ms"]) for q in part)
        bars += sum(1 for c in run["commands"].values() if begin <= c["start_ms"] <= end)
    left_out = [q["index"] for q in ran if q["outcome"] != "pass" and q["index"] not in shown]
    return bars, bands, left_out


def close(a, b, tolerance=12):
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def main():
    binary, report, sep, *tool = sys.argv[1:]
    assert sep == "--" and tool, __doc__
    if not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
        print(f"skipped: no Chromium at {binary!r} (tests/timeline/packages.txt lists chromium)")
        return 77
    run = report_records.read(report)
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        svg_path = os.path.join(tmp, "timeline.svg")
        subprocess.run(tool + ["--svg", svg_path, report], check=True)
        with open(svg_path, encoding="utf-8") as f:
            svg = f.read()
        width, height = (float(v) for v in re.search(r'<svg[^>]* width="([\d.]+)" height="([\d.]+)"', svg).groups())
        png = os.path.join(tmp, "shot.png")
        page = os.path.join(tmp, "measure.html")
        write_svg_page(page, svg, MEASURE)
        try:
            with Browser(binary, os.path.join(tmp, "profile")) as browser:
                # A window taller and wider than the picture: anything drawn
                # past the picture's own size would show in the margin.
                began = time.monotonic()
                shot = browser.open("file://" + svg_path, int(width) + 40, int(height) + 40)
                shot.screenshot(png)
                render_s = time.monotonic() - began
                shot.close()
                # The measuring page in a headless browser's own window size.
                dom = browser.open("file://" + page, 800, 600).dom()
        except (BrowserTimeout, BrowserError) as e:
            print(f"FAIL: {e}")
            return 1
        if render_s > RENDER_LIMIT_S:
            failures.append(f"the browser took {render_s:.1f} s over the picture (bound {RENDER_LIMIT_S} s)")
        w, h, rows = read_png(png)
        pixels = [p for row in rows[:int(height)] for p in row[:int(width)]]
        white = sum(1 for p in pixels if p == (255, 255, 255))
        if white > 0.97 * len(pixels):
            failures.append(f"screenshot nearly blank: {white} of {len(pixels)} pixels white")
        if sum(1 for p in pixels if close(p, COMMAND_BLUE)) < 50:
            failures.append("no command bars to be seen (their blue)")
        long_run = 'class="overview"' in svg
        for outcome in {q["outcome"] for q in run["requests"]} & set(OUTCOME_COLOURS):
            # the table's swatches are solid; the bands are tints of the same colour, and a long
            # run's table lists no pass: its overview strip shows the tint of the band heads
            colour = OUTCOME_COLOURS[outcome]
            if long_run and outcome == "pass":
                colour = tuple(round(255 - BAND_HEAD_OPACITY * (255 - c)) for c in colour)
            if sum(1 for p in pixels if close(p, colour)) < 50:
                failures.append(f"the colour of outcome {outcome} is not to be seen")
        margin = [p for row in rows[int(height) + 2:] for p in row] + \
                 [p for row in rows for p in row[int(width) + 2:]]
        if any(p != (255, 255, 255) for p in margin):
            failures.append("something is drawn outside the picture's size (cut off in a viewer)")

        found = re.search(r'<pre id="measured">(.*?)</pre>', dom, re.S)
        if not found:
            print("FAIL: the page's measuring script left no result")
            return 1
        measured = json.loads(html.unescape(found.group(1)))
        failures += ["overlapping labels: " + o for o in measured["overlaps"]]
        failures += measured["outside"]
        bars, bands, left_out = drawn_in_detail(svg, run)
        if measured["bars"] != bars:
            failures.append(f"{measured['bars']} bars rendered for {bars} commands")
        if measured["bands"] != bands:
            failures.append(f"{measured['bands']} bands rendered for {bands} requests that ran")
        said = re.search(r'class="detail-left-out"[^>]*>(\d+) more requests that did not pass', svg)
        if len(left_out) != (int(said.group(1)) if said else 0):
            failures.append(f"{len(left_out)} failed requests not drawn in detail, the picture says "
                            f"{said.group(1) if said else 'none'}")
    return report_records.conclude(
        failures, f"{w}x{h} screenshot in {render_s:.1f} s, {len(svg)} bytes, {measured['texts']} labels, "
                  f"{measured['bars']} bars, {measured['bands']} bands")


if __name__ == "__main__":
    sys.exit(main())
