#!/usr/bin/env python3
"""Drives the Music Tools page in Debian's headless Chromium over the DevTools protocol on a
pipe (--remote-debugging-pipe: JSON messages ended by NUL on fds 3 and 4). As root the browser
runs as nobody with its own HOME, so its sandbox stays on.

page_driver.py <page url with fragment> <page url without fragment>
Prints one JSON object with what it saw."""

import json
import os
import select
import shutil
import sys
import tempfile
import time

CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")
NOBODY = 65534


class Failure(Exception):
    pass


class Browser:
    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="halvo-page-")
        os.chmod(self.home, 0o700)
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        high = []
        for i, fd in enumerate((to_browser_read, from_browser_write)):
            moved = os.dup2(fd, 10 + i)
            os.close(fd)
            high.append(moved)
        args = [CHROMIUM, "--headless=new", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-extensions",
                "--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--user-data-dir=" + os.path.join(self.home, "profile"),
                "about:blank"]
        if os.geteuid() == 0:
            os.chown(self.home, NOBODY, NOBODY)
            args = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups", "--"] + args
        env = {"HOME": self.home, "PATH": "/usr/bin:/bin", "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
               "XDG_CACHE_HOME": os.path.join(self.home, ".cache")}
        log = open(os.path.join(self.home, "browser.log"), "wb")
        null = os.open(os.devnull, os.O_RDONLY)
        actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, log.fileno(), 1),
                   (os.POSIX_SPAWN_DUP2, log.fileno(), 2), (os.POSIX_SPAWN_DUP2, high[0], 3),
                   (os.POSIX_SPAWN_DUP2, high[1], 4)]
        path = shutil.which(args[0]) or args[0]
        try:
            self.pid = os.posix_spawn(path, args, env, file_actions=actions, setsid=True)
        finally:
            os.close(null)
            log.close()
            for fd in high:
                os.close(fd)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None
        target = self.call("Target.createTarget", {"url": "about:blank"}, session=False)
        attached = self.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True}, session=False)
        self.session = attached["sessionId"]
        self.call("Page.enable")
        self.call("Network.enable")
        self.call("Runtime.enable")

    def close(self):
        try:
            self.call("Browser.close", session=False, timeout=5)
        except Failure:
            pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            pid, _ = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(0.05)
        else:
            os.kill(self.pid, 9)
            os.waitpid(self.pid, 0)
        shutil.rmtree(self.home, ignore_errors=True)

    def log(self):
        try:
            with open(os.path.join(self.home, "browser.log"), "rb") as f:
                return f.read()[-2000:].decode("utf-8", "replace")
        except OSError:
            return ""

    def send(self, method, params, session):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_browser, data):]
        return self.next_id

    def pump(self, timeout):
        """Reads what arrived within `timeout` seconds; returns the parsed messages."""
        ready, _, _ = select.select([self.from_browser], [], [], timeout)
        if ready:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                raise Failure("Chromium closed its protocol pipe: " + self.log())
            self.buffer += chunk
        messages = []
        while b"\0" in self.buffer:
            raw, self.buffer = self.buffer.split(b"\0", 1)
            messages.append(json.loads(raw))
        return messages

    def call(self, method, params=None, session=True, timeout=15):
        wanted = self.send(method, params, session)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            answer = None
            # Every message of the batch is kept: events may follow the answer.
            for message in self.pump(0.05):
                if message.get("id") == wanted:
                    answer = message
                elif "method" in message:
                    self.events.append(message)
            if answer is not None:
                if "error" in answer:
                    raise Failure("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})
        raise Failure("%s had no answer within %ss" % (method, timeout))

    def idle(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for message in self.pump(0.05):
                if "method" in message:
                    self.events.append(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True, "awaitPromise": True})
        if "exceptionDetails" in result:
            raise Failure("page script failed: %s" % result["exceptionDetails"].get("text"))
        return result.get("result", {}).get("value")

    def wait_for(self, expression, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.evaluate(expression):
                return
            self.idle(0.05)
        raise Failure("the page never met: " + expression)

    def goto(self, url):
        self.events.clear()
        self.call("Page.navigate", {"url": url})
        self.wait_for("document.readyState === 'complete'")

    def click(self, selector, count=1):
        """A real mouse click at the element's centre; `count` 2 makes it a double-click."""
        box = self.evaluate("(() => { const e = document.querySelector(%s); e.scrollIntoView({block: 'center'});"
                            " const r = e.getBoundingClientRect();"
                            " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % json.dumps(selector))
        for clicks in range(1, count + 1):
            for kind in ("mousePressed", "mouseReleased"):
                self.call("Input.dispatchMouseEvent",
                          {"type": kind, "x": box[0], "y": box[1], "button": "left", "clickCount": clicks})

    def api_requests(self, suffix=None, method=None):
        out = []
        for event in self.events:
            if event.get("method") != "Network.requestWillBeSent":
                continue
            request = event["params"]["request"]
            if "/api/" not in request["url"]:
                continue
            if suffix and not request["url"].endswith(suffix):
                continue
            if method and request["method"] != method:
                continue
            out.append({"id": event["params"]["requestId"], "body": request.get("postData"), "at": event["params"]["timestamp"]})
        return out

    def most_in_flight(self, suffix):
        """The largest number of requests to `suffix` that were open at one time."""
        ids = {r["id"] for r in self.api_requests(suffix)}
        open_now = most = 0
        for event in self.events:
            name = event.get("method")
            params = event.get("params", {})
            if params.get("requestId") not in ids:
                continue
            if name == "Network.requestWillBeSent":
                open_now += 1
                most = max(most, open_now)
            elif name in ("Network.loadingFinished", "Network.loadingFailed"):
                open_now -= 1
        return most

    def finished(self, request_id):
        return any(e.get("method") in ("Network.loadingFinished", "Network.loadingFailed")
                   and e["params"].get("requestId") == request_id for e in self.events)


def control_actions(browser):
    return [json.loads(p["body"]).get("action") for p in browser.api_requests("/api/spotify/control", "POST")
            if p["body"] and "saved-status" not in p["body"]]


def wait_actions(browser, done, timeout=15):
    """Pumps events until `done(actions)` holds and every control request has its answer, then
    a short settle for anything further."""
    deadline = time.monotonic() + timeout

    def settled():
        return done(control_actions(browser)) and all(
            browser.finished(r["id"]) for r in browser.api_requests("/api/spotify/control", "POST"))

    while not settled():
        if time.monotonic() > deadline:
            raise Failure("control requests never reached the expected point: %s" % control_actions(browser))
        browser.idle(0.05)
    browser.idle(0.5)
    return control_actions(browser)


def text(browser, element_id):
    return browser.evaluate("document.getElementById(%s).textContent" % json.dumps(element_id))


def main():
    with_token, without_token = sys.argv[1:3]
    out = {}
    browser = Browser()
    try:
        # The token page: the fragment goes, one play click gives one control POST.
        browser.goto(with_token)
        browser.wait_for("!document.getElementById('play').disabled")
        out["hashAfterLoad"] = browser.evaluate("window.location.hash")
        out["title"] = text(browser, "title")
        out["subtitle"] = text(browser, "subtitle")
        out["volumeText"] = text(browser, "volume-value")
        browser.click("#play")
        wait_actions(browser, lambda a: len(a) > 0)
        out["controlPosts"] = [p["body"] for p in browser.api_requests("/api/spotify/control", "POST")
                               if "saved-status" not in (p["body"] or "")]

        # Three quick toggles: one request at a time, ending in the last wish.
        browser.events.clear()
        for _ in range(3):
            browser.click("#play")
        # The screen answers at once; the worker settles on the last wish (paused).
        browser.wait_for("document.getElementById('play').getAttribute('aria-label') === 'Play'")
        out["toggleActions"] = wait_actions(browser, lambda a: a and a[-1] == "pause")
        out["toggleMostInFlight"] = browser.most_in_flight("/api/spotify/control")
        # A volume asked for while "next" runs goes out once, after it.
        browser.events.clear()
        browser.click("#next")
        browser.idle(0.2)
        browser.evaluate("(() => { const v = document.getElementById('volume'); v.value = '30';"
                         " v.dispatchEvent(new Event('input')); v.dispatchEvent(new Event('change')); })()")
        browser.idle(0.1)
        browser.evaluate("(() => { const v = document.getElementById('volume'); v.value = '35';"
                         " v.dispatchEvent(new Event('input')); v.dispatchEvent(new Event('change')); })()")
        wait_actions(browser, lambda a: "volume" in a)
        out["nextThenVolume"] = [json.loads(p["body"]) for p in browser.api_requests("/api/spotify/control", "POST")
                                 if "saved-status" not in (p["body"] or "")]

        # The live performance link must be an https embed address.
        browser.click("#video-open")
        browser.wait_for("document.getElementById('notice').textContent !== ''", timeout=10)
        out["videoNotice"] = text(browser, "notice")

        # A double-click on the cover's centre likes the track and neither plays nor pauses.
        browser.events.clear()
        browser.click("#zone-play", count=2)
        out["coverDoubleClick"] = wait_actions(browser, lambda a: len(a) > 0)
        # One click on its left third goes to the previous track after the double-click wait.
        browser.events.clear()
        browser.click("#zone-previous")
        out["coverClick"] = wait_actions(browser, lambda a: len(a) > 0)

        # A full draft disables every add button.
        browser.evaluate("document.getElementById('library-open').click()")
        browser.wait_for("document.querySelectorAll('#tracks li').length >= 60", timeout=10)
        for _ in range(50):
            browser.evaluate("(() => { const b = [...document.querySelectorAll('#tracks button.add')].find((x) => !x.disabled);"
                             " if (b) b.click(); })()")
        out["draftStatus"] = text(browser, "draft-status")
        out["enabledAdds"] = browser.evaluate("[...document.querySelectorAll('#tracks button.add')].filter((b) => !b.disabled).length")
        out["background"] = browser.evaluate("document.querySelectorAll('#aura canvas').length")

        # Apple Music without the native bridge: the switch happens and every call says why not.
        browser.click("#source-apple")
        browser.wait_for("document.getElementById('notice').textContent === 'Apple Music requires the native Halvo app.'")
        out["appleNotice"] = text(browser, "notice")
        out["applePressed"] = browser.evaluate("document.getElementById('source-apple').getAttribute('aria-pressed')")

        # Without a fragment: the view has ended and nothing is asked.
        browser.goto(without_token)
        browser.idle(1.5)
        out["endedNotice"] = text(browser, "notice")
        out["endedApiRequests"] = len(browser.api_requests())
    except Failure as error:
        out["error"] = str(error)
    finally:
        browser.close()
    sys.stdout.write(json.dumps(out) + "\n")
    return 1 if "error" in out else 0


if __name__ == "__main__":
    sys.exit(main())
