"""One headless Chromium for all the pages of a check: started once, driven
through its DevTools protocol on a pipe (--remote-debugging-pipe: JSON
messages ended by a NUL byte, commands on the browser's fd 3, answers and
events on its fd 4), so a check that renders two pages pays for one
browser start, which on a busy machine costs more than the pages.

    with Browser(binary, profile_dir) as browser:
        page = browser.open("file:///...", 800, 600)
        page.screenshot(png_path)
        html = page.dom()

Every wait has a deadline, and running out of one raises BrowserTimeout,
whose message says what was waited for ("chromium gave no load event for
file:///... within 120 s")."""
import base64
import fcntl
import json
import os
import select
import subprocess
import time

# Each deadline is for a browser that hangs, not a bound on its speed: a
# start takes a few seconds, a page below a second to twenty (a long run's
# picture) on two cores shared with a parallel test suite.
START_LIMIT_S = 90
PAGE_LIMIT_S = 120
CLOSE_LIMIT_S = 30

FLAGS = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--hide-scrollbars"]


def write_svg_page(path, svg, script):
    """A page of the picture alone at its top left, with the measuring script after it."""
    with open(path, "w", encoding="utf-8") as f:
        f.write('<!DOCTYPE html><html><head><meta charset="utf-8"><style>body{margin:0}</style></head><body>')
        f.write(svg[svg.index("<svg"):])
        f.write(script + "</body></html>")


class BrowserTimeout(Exception):
    pass


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, binary, profile, start_limit_s=START_LIMIT_S):
        self._binary = binary
        to_browser_r, self._to_browser = os.pipe()
        self._from_browser, from_browser_w = os.pipe()

        def browser_fds():
            # Moved above the low numbers first, so that neither dup2 below
            # overwrites the other end before it is copied.
            high_r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            high_w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(high_r, 3)
            os.dup2(high_w, 4)

        flags = FLAGS + ["--remote-debugging-pipe", "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        # close_fds off: Python's own descriptors are not inherited anyway,
        # and it would close 3 and 4 after browser_fds made them.
        self._process = subprocess.Popen([binary] + flags + ["about:blank"], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                         close_fds=False, preexec_fn=browser_fds)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self._buffer = b""
        self._events = []
        self._next_id = 0
        try:
            self.call("Browser.getVersion", limit_s=start_limit_s, waiting_for="sign of life at its start")
        except BaseException:
            self.close(gently=False)
            raise

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *exc):
        # A browser that has failed a wait gets no further chance to hang.
        self.close(gently=exc_type is None)

    def _send(self, message):
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self._to_browser, data):]

    def _receive(self, deadline, waiting_for):
        """The next message from the browser, waiting until the deadline."""
        while b"\0" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise BrowserTimeout(f"chromium gave no {waiting_for} within {self._limit_s:g} s")
            ready, _, _ = select.select([self._from_browser], [], [], left)
            if not ready:
                continue
            chunk = os.read(self._from_browser, 1 << 16)
            if not chunk:
                raise BrowserError(f"chromium closed its pipe (exit status {self._process.wait()}) "
                                   f"before it gave {waiting_for}")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, limit_s=PAGE_LIMIT_S, waiting_for=None):
        """Sends a command and returns its result; events that arrive first are kept."""
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self._send(message)
        self._limit_s = limit_s
        deadline = time.monotonic() + limit_s
        waiting_for = waiting_for or f"answer to {method}"
        while True:
            reply = self._receive(deadline, waiting_for)
            if reply.get("id") != self._next_id:
                self._events.append(reply)
                continue
            if "error" in reply:
                raise BrowserError(f"chromium: {method} failed: {reply['error'].get('message')}")
            return reply.get("result", {})

    def wait_event(self, method, session, limit_s, waiting_for):
        self._limit_s = limit_s
        deadline = time.monotonic() + limit_s
        while True:
            for i, event in enumerate(self._events):
                if event.get("method") == method and event.get("sessionId") == session:
                    return self._events.pop(i)
            self._events.append(self._receive(deadline, waiting_for))

    def open(self, url, width, height, limit_s=PAGE_LIMIT_S):
        """A new tab of the given viewport size with `url` loaded (its load event fired)."""
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=session)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False}, session)
        began = time.monotonic()
        navigated = self.call("Page.navigate", {"url": url}, session, limit_s,
                              waiting_for=f"answer to loading {url}")
        if navigated.get("errorText"):
            raise BrowserError(f"chromium could not load {url}: {navigated['errorText']}")
        self.wait_event("Page.loadEventFired", session, max(1, limit_s - (time.monotonic() - began)),
                        waiting_for=f"load event for {url}")
        return Page(self, target, session, url)

    def close(self, gently=True):
        """Asks the browser to close and waits for it, or kills it outright."""
        if self._process.poll() is None and gently:
            try:
                self.call("Browser.close", limit_s=CLOSE_LIMIT_S)
                self._process.wait(timeout=CLOSE_LIMIT_S)
            except (BrowserTimeout, BrowserError, OSError, subprocess.TimeoutExpired):
                pass
        if self._process.poll() is None:
            self._process.kill()
            self._process.wait()
        for fd in (self._to_browser, self._from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        self._to_browser = self._from_browser = -1


class Page:
    def __init__(self, browser, target, session, url):
        self._browser, self._target, self._session, self.url = browser, target, session, url

    def screenshot(self, path, limit_s=PAGE_LIMIT_S):
        """The viewport as a PNG file, as --screenshot with --window-size takes it."""
        shot = self._browser.call("Page.captureScreenshot", {"format": "png"}, self._session, limit_s,
                                  waiting_for=f"screenshot of {self.url}")
        with open(path, "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    def dom(self, limit_s=PAGE_LIMIT_S):
        """The document as the page's scripts left it, as --dump-dom prints it."""
        found = self._browser.call("Runtime.evaluate",
                                   {"expression": "document.documentElement.outerHTML", "returnByValue": True},
                                   self._session, limit_s, waiting_for=f"document of {self.url}")
        return found["result"]["value"]

    def close(self):
        self._browser.call("Target.closeTarget", {"targetId": self._target})
