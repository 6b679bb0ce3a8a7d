# The web renderer worker: one headless Chromium driven over the DevTools pipe transport
# (descriptors 3 and 4), commands as JSON lines on standard input, the page's state as JSON
# lines on standard output. Standard library only; one thread; every wait is one select().
import base64
import hashlib
import json
import os
import select
import shutil
import signal
import sys
import tempfile
import time

MAX_MESSAGE = 25165824
MAX_TEXT = 4096
MAX_ADDRESS = 8192
MAX_EDIT_BYTES = 262144
MAX_OBSERVED_UNITS = 262144
MAX_SELECTION_BYTES = 1048576
ACK_SECONDS = 15.0
LOAD_SECONDS = 30.0
CAPTURE_SECONDS = 0.12
SETTLE_SECONDS = 1.0
OWN_FRAME_SECONDS = 0.25
PRIVATE_FRAME_SECONDS = 15.0
CLAIM_SECONDS = 604801
SECRET_BYTES = 43
EVENT_ROOM = 4194304  # the state's other members beside a "png" (an escaped text input at most)
SECRET_ALPHABET = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_")
BROWSERS = ("/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome-stable")
INPUT_METHODS = ("Input.dispatchMouseEvent", "Input.dispatchKeyEvent", "Input.insertText")
SHOWN_TYPES = ("application/xhtml+xml", "application/xml", "application/pdf", "application/json")
WORLD = "halvo-private-input"

BAD_ADDRESS = "Only HTTP or HTTPS pages without embedded credentials can be displayed."
PRIVATE_FAILURE = "The private app page could not be opened securely."
STOPPED = "The browser renderer stopped. Reload to retry."
AS_ROOT = ("The browser cannot start while Halvo runs as root: Chromium refuses to run its sandbox for the "
           "root user. Start Halvo as an ordinary user to use Browser, Paper and Project View.")


class Fatal(Exception):
    """A failure that ends the worker with a final event."""


class Refused(Exception):
    """A failure of one command that the worker reports and survives."""


class Terminated(BaseException):
    pass


# SIGTERM interrupts the work at most once, and never the clean-up after it: a stop that came
# while the worker was already leaving on "quit" would otherwise skip the clean-up and leave
# the browser's temporary profile behind.
STOP = {"interruptible": True}


def on_sigterm(_signum, _frame):
    if STOP["interruptible"]:
        STOP["interruptible"] = False
        raise Terminated()


def clip(text):
    return text[:MAX_TEXT] if isinstance(text, str) else text


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def split_address(text):
    """(scheme, authority, rest) of an acceptable address, or None."""
    if not isinstance(text, str) or not text or len(text) > MAX_ADDRESS:
        return None
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in text):
        return None
    scheme, sep, rest = text.partition("://")
    if not sep or scheme.lower() not in ("http", "https"):
        return None
    end = len(rest)
    for mark in "/?#\\":
        at = rest.find(mark)
        if at != -1:
            end = min(end, at)
    authority = rest[:end]
    if "@" in authority:
        return None
    host, port = authority, None
    if host.startswith("["):
        close = host.find("]")
        if close == -1:
            return None
        port_text = host[close + 1:]
        host = host[:close + 1]
        if port_text:
            if not port_text.startswith(":"):
                return None
            port = port_text[1:]
    elif ":" in host:
        host, _, port = host.rpartition(":")
    if not host:
        return None
    if port is not None and port != "":
        if not port.isdigit() or int(port) > 65535:
            return None
    return scheme.lower(), host, port, rest[end:]


def png_size(data):
    """(width, height) from the header of Base64 PNG text, or None."""
    try:
        head = base64.b64decode(data[:32])
    except ValueError:
        return None
    if len(head) < 24 or not head.startswith(b"\x89PNG\r\n\x1a\n") or head[12:16] != b"IHDR":
        return None
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def acceptable(text):
    return split_address(text) is not None


def origin_of(text):
    parts = split_address(text)
    if parts is None:
        return None
    scheme, host, port, _ = parts
    number = int(port) if port else (443 if scheme == "https" else 80)
    return scheme, host.lower(), number


def write_all(fd, data):
    view = memoryview(data)
    while view:
        written = os.write(fd, view)
        view = view[written:]


class Worker:
    def __init__(self, initial, secret):
        self.initial = initial
        self.policy = initial.get("policy") or "browser"
        self.secret = secret
        self.serial = 0
        self.pending = {}
        self.replies = {}
        self.session = None
        self.main_frame = None
        self.frames = set()
        self.worlds = {}
        self.visible = False
        self.viewport = (800, 600, 1.0)
        self.screenshot = None
        # Captures the browser is still taking, also those this worker stopped waiting for.
        self.captures_in_flight = set()
        self.corrected_viewport = None
        self.last_image = None
        self.last_capture = 0.0
        self.capture_started = 0.0
        self.main_request = None
        self.expected_loader = None
        self.blocked_requests = set()
        self.started = time.monotonic()
        self.marked = None
        self.marked_owner = None
        self.marked_content = None
        self.browser_context = None
        self.browser = None
        self.profile = None
        self.temporary_profile = False
        self.to_browser = None
        self.from_browser = None
        self.browser_buffer = bytearray()
        self.skipping = False
        self.compact_capture = False  # set once a fast-encoded image passed the event bound
        # The browser tells of every paint with a tiny screencast frame once its screencast runs
        # (`paint_signal`); until then, or without it, every capture tick captures. With it, a
        # tick captures only when the page painted, or a capture was dropped, since the last.
        self.paint_signal = False
        self.unshown_paint = True
        # A capture makes the browser draw one frame of its own, which tells of no change: the
        # first frame after a capture request, until a moment after its reply, is that one.
        self.own_frame_expected = False
        self.capture_answered = 0.0
        self.command_buffer = bytearray()
        self.state = {
            "navigation_sequence": 0, "input_sequence": 0, "url": initial["url"],
            "requested_url": initial["url"], "title": "", "loading": True, "ready": False, "error": None,
            "loader_id": None, "generation": 1, "can_go_back": False, "can_go_forward": False,
            "found": None, "text_input": None, "input_error": None,
        }

    # Events to the workspace.

    def emit(self, **extra):
        event = dict(self.state)
        event.update(extra)
        write_all(1, json.dumps(event, ensure_ascii=True, separators=(",", ":")).encode("ascii") + b"\n")

    def fail_page(self, text):
        self.drop_text_input()
        self.state["error"] = clip(text)
        self.state["ready"] = False
        self.state["loading"] = False
        self.drop_capture()
        self.emit()

    def drop_text_input(self):
        self.state["text_input"] = None
        self.marked = self.marked_owner = self.marked_content = None

    def drop_capture(self):
        self.screenshot = None
        self.unshown_paint = True

    # The DevTools transport.

    def send(self, method, params=None, session=True, handler=None):
        self.serial += 1
        message = {"id": self.serial, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        self.pending[self.serial] = handler
        write_all(self.to_browser, json.dumps(message, separators=(",", ":")).encode("utf-8") + b"\0")
        return self.serial

    def call(self, method, params=None, session=True):
        ident = self.send(method, params, session, handler="wait")
        return self.await_reply(ident, method)

    def await_reply(self, ident, method):
        deadline = time.monotonic() + ACK_SECONDS
        while ident not in self.replies:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                self.pending.pop(ident, None)
                raise Fatal("The browser did not acknowledge " + method + ".")
            readable, _, _ = select.select([self.from_browser], [], [], remaining)
            if readable:
                self.read_browser()
        reply = self.replies.pop(ident)
        if "error" in reply:
            error = reply["error"]
            message = error.get("message") if isinstance(error, dict) else None
            raise Refused(message if isinstance(message, str) and message else "Browser command failed.")
        result = reply.get("result")
        return result if isinstance(result, dict) else {}

    def read_browser(self):
        chunk = os.read(self.from_browser, 1 << 20)
        if not chunk:
            raise Fatal(STOPPED)
        if self.skipping:
            end = chunk.find(b"\0")
            if end == -1:
                return
            self.skipping = False
            chunk = chunk[end + 1:]
        self.browser_buffer += chunk
        while True:
            end = self.browser_buffer.find(b"\0")
            if end == -1:
                break
            raw = bytes(self.browser_buffer[:end])
            del self.browser_buffer[:end + 1]
            try:
                message = json.loads(raw)
            except ValueError:
                continue
            if isinstance(message, dict):
                self.dispatch(message)
        if len(self.browser_buffer) > MAX_MESSAGE:
            # A capture too large for an event is dropped, not the page: skip to its end.
            head = bytes(self.browser_buffer[:32])
            if self.screenshot is not None and head.startswith(b'{"id":%d,' % self.screenshot):
                self.pending.pop(self.screenshot, None)
                self.captures_in_flight.discard(self.screenshot)
                self.drop_capture()
                self.skipping = True
                self.compact_capture = True
                del self.browser_buffer[:]
            else:
                raise Fatal("The browser response exceeded its bound.")

    def dispatch(self, message):
        ident = message.get("id")
        if ident is not None:
            if ident not in self.pending:
                return
            handler = self.pending.pop(ident)
            if handler == "wait":
                self.replies[ident] = message
            elif handler is not None:
                handler(message)
            return
        if self.session is None or message.get("sessionId") != self.session:
            return
        handler = getattr(self, "on_" + str(message.get("method", "")).replace(".", "_"), None)
        if handler is not None:
            params = message.get("params")
            handler(params if isinstance(params, dict) else {})

    # Start.

    def start(self):
        browser = next((p for p in BROWSERS if os.path.isfile(p)), None)
        if browser is None:
            raise Fatal("Install Chromium to enable Halvo Browser, Paper and Project View.")
        if os.geteuid() == 0:
            # Chromium ends at once as root unless its sandbox is switched off, which this
            # renderer of outside pages never does.
            raise Fatal(AS_ROOT)
        profile = self.initial.get("profile")
        if isinstance(profile, str) and profile:
            os.makedirs(profile, mode=0o700, exist_ok=True)
            self.profile = profile
        else:
            cache = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
            base = os.path.join(cache, "halvo-glaze", "web")
            os.makedirs(base, mode=0o700, exist_ok=True)
            self.profile = tempfile.mkdtemp(prefix="page-", dir=base)
            self.temporary_profile = True
        commands_read, commands_write = os.pipe()
        replies_read, replies_write = os.pipe()
        # Above 10 so that placing them at 3 and 4 cannot overwrite one another.
        high = [os.dup2(fd, 10 + i) if fd < 10 else fd
                for i, fd in enumerate((commands_read, replies_write))]
        for fd, new in zip((commands_read, replies_write), high):
            if fd != new:
                os.close(fd)
        null = os.open(os.devnull, os.O_RDWR)
        actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2),
                   (os.POSIX_SPAWN_DUP2, high[0], 3), (os.POSIX_SPAWN_DUP2, high[1], 4)]
        args = [browser, "--headless=new", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--disable-features=BackForwardCache", "--block-new-web-contents",
                "--password-store=basic", "--user-data-dir=" + self.profile, "about:blank"]
        try:
            self.browser = os.posix_spawn(browser, args, dict(os.environ), file_actions=actions, setsid=True)
        finally:
            os.close(null)
            os.close(high[0])
            os.close(high[1])
        self.to_browser = commands_write
        self.from_browser = replies_read

        context = None
        if self.policy == "hosted":
            context = self.call("Target.createBrowserContext", {"disposeOnDetach": True}, session=False)
            self.browser_context = context.get("browserContextId")
        target_params = {"url": "about:blank"}
        if self.browser_context:
            target_params["browserContextId"] = self.browser_context
        target = self.call("Target.createTarget", target_params, session=False)
        attached = self.call("Target.attachToTarget", {"targetId": target.get("targetId"), "flatten": True},
                             session=False)
        self.session = attached.get("sessionId")
        downloads = {"behavior": "deny"}
        if self.browser_context:
            downloads["browserContextId"] = self.browser_context
        self.call("Browser.setDownloadBehavior", downloads, session=False)
        self.call("Page.enable")
        self.call("Network.enable")
        self.call("Page.setLifecycleEventsEnabled", {"enabled": True})
        self.call("Emulation.setFocusEmulationEnabled", {"enabled": True})
        width, height, scale = self.viewport
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": False})
        self.send("Page.startScreencast", {"format": "jpeg", "quality": 1, "maxWidth": 16, "maxHeight": 16,
                                           "everyNthFrame": 1}, handler=self.screencast_started)
        tree = self.call("Page.getFrameTree")
        frame = tree.get("frameTree", {}).get("frame", {})
        self.main_frame = frame.get("id")
        self.frames = {self.main_frame}
        self.call("Fetch.enable", {"patterns": [
            {"urlPattern": "*", "resourceType": "Document", "requestStage": "Request"},
            {"urlPattern": "*", "resourceType": "Document", "requestStage": "Response"}]})
        if self.policy == "hosted":
            self.install_private_cookie()
        self.start_navigation(self.initial["url"])
        self.emit()

    def install_private_cookie(self):
        message = bytearray()
        try:
            portal = self.initial.get("portal")
            if self.initial.get("profile") is not None or not self.browser_context or not isinstance(portal, dict):
                raise Fatal("claim")
            origin = portal.get("origin")
            parts = split_address(origin)
            if parts is None or parts[0] != "https" or parts[3] not in ("", "/"):
                raise Fatal("claim")
            if origin_of(origin) != origin_of(self.initial["url"]):
                raise Fatal("claim")
            if portal.get("host") != parts[1].lower() and portal.get("host") != parts[1]:
                raise Fatal("claim")
            expires = portal.get("expires")
            if isinstance(expires, bool) or not isinstance(expires, (int, float)):
                raise Fatal("claim")
            expires = float(expires)
            if expires != expires or expires in (float("inf"), float("-inf")):
                raise Fatal("claim")
            lifetime = expires - time.time()
            if not (0 < lifetime <= CLAIM_SECONDS):
                raise Fatal("claim")
            if len(self.secret) != SECRET_BYTES or any(b not in SECRET_ALPHABET for b in self.secret):
                raise Fatal("claim")
            self.serial += 1
            ident = self.serial
            head = {"name": "__Host-halvo_session", "url": origin.rstrip("/") + "/", "path": "/", "secure": True,
                    "httpOnly": True, "expires": expires}
            message += b'{"id":' + str(ident).encode() + b',"method":"Network.setCookie","sessionId":'
            message += json.dumps(self.session).encode() + b',"params":'
            message += json.dumps(head, separators=(",", ":")).encode()[:-1] + b',"value":"'
            message += self.secret
            message += b'"}}\0'
            self.pending[ident] = "wait"
            write_all(self.to_browser, message)
            result = self.await_reply(ident, "Network.setCookie")
            if result.get("success") is not True:
                raise Fatal("claim")
        except Terminated:
            raise
        except BaseException:
            raise Fatal("The private app cookie was not acknowledged; no page was opened.")
        finally:
            for i in range(len(message)):
                message[i] = 0
            self.wipe_secret()

    def wipe_secret(self):
        if isinstance(self.secret, bytearray):
            for i in range(len(self.secret)):
                self.secret[i] = 0

    # Navigation.

    def start_navigation(self, address):
        self.state["requested_url"] = address
        self.state["generation"] += 1
        self.state.update(loading=True, ready=False, error=None, found=None)
        self.drop_text_input()
        self.drop_capture()
        self.expected_loader = None
        self.started = time.monotonic()
        sequence = self.state["navigation_sequence"]

        def navigated(reply):
            if self.state["navigation_sequence"] != sequence:
                return
            result = reply.get("result") if isinstance(reply.get("result"), dict) else {}
            failure = None
            if "error" in reply:
                failure = (reply["error"] or {}).get("message") or "Navigation failed."
            elif result.get("errorText"):
                failure = result["errorText"]
            if failure is not None:
                if self.state["error"] is None:
                    self.fail_page(failure)
            elif result.get("loaderId"):
                self.expected_loader = result["loaderId"]

        self.send("Page.navigate", {"url": address}, handler=navigated)
        self.emit()

    def screencast_started(self, reply):
        self.paint_signal = "error" not in reply

    def on_Page_screencastFrame(self, params):
        self.send("Page.screencastFrameAck", {"sessionId": params.get("sessionId")})
        if self.own_frame_expected and (self.captures_in_flight
                                        or time.monotonic() - self.capture_answered < OWN_FRAME_SECONDS):
            self.own_frame_expected = False
            return
        self.unshown_paint = True

    def on_Page_frameAttached(self, params):
        if params.get("parentFrameId") in self.frames:
            self.frames.add(params.get("frameId"))

    def on_Page_frameDetached(self, params):
        frame = params.get("frameId")
        if frame != self.main_frame:
            self.frames.discard(frame)
        self.worlds.pop(frame, None)

    def on_Page_frameNavigated(self, params):
        frame = params.get("frame") or {}
        if frame.get("parentId"):
            self.worlds.pop(frame.get("id"), None)
            return
        self.main_frame = frame.get("id")
        self.frames.add(self.main_frame)
        self.worlds.pop(self.main_frame, None)
        loader = frame.get("loaderId")
        if self.expected_loader is not None and loader != self.expected_loader:
            return
        if isinstance(frame.get("url"), str):
            self.state["url"] = frame["url"]
        self.state["loader_id"] = loader

    def on_Network_requestWillBeSent(self, params):
        if params.get("type") != "Document" or params.get("frameId") != self.main_frame:
            return
        if params.get("requestId") in self.blocked_requests:
            return
        self.drop_capture()
        self.state["requested_url"] = (params.get("request") or {}).get("url", "")
        self.state["generation"] += 1
        self.drop_text_input()
        self.main_request = params.get("requestId")
        self.expected_loader = params.get("loaderId")
        self.state.update(loading=True, ready=False, error=None, loader_id=params.get("loaderId"))
        self.started = time.monotonic()
        self.emit()

    def on_Page_lifecycleEvent(self, params):
        if params.get("name") != "load" or params.get("frameId") != self.main_frame:
            return
        if params.get("loaderId") != self.expected_loader or self.state["error"] is not None:
            return
        if not self.state["loading"]:
            return
        self.state.update(ready=True, loading=False)
        self.last_image = None
        self.unshown_paint = True
        generation = self.state["generation"]

        def history(reply):
            result = reply.get("result")
            if self.state["generation"] != generation or not isinstance(result, dict):
                return
            index = result.get("currentIndex", 0)
            entries = result.get("entries") or []
            self.state["can_go_back"] = isinstance(index, int) and index > 1
            self.state["can_go_forward"] = isinstance(index, int) and index + 1 < len(entries)
            if isinstance(index, int) and 0 <= index < len(entries):
                title = entries[index].get("title")
                if isinstance(title, str):
                    self.state["title"] = clip(title)
            self.emit()

        self.send("Page.getNavigationHistory", handler=history)
        self.emit()

    def on_Network_loadingFailed(self, params):
        if params.get("requestId") != self.main_request or params.get("canceled"):
            return
        if self.state["error"] is None:
            self.fail_page(params.get("errorText") or "The page did not finish loading.")

    def on_Inspector_targetCrashed(self, _params):
        self.fail_page("The page\u2019s web process stopped. Reload to retry.")

    def on_Page_windowOpen(self, params):
        address = params.get("url")
        if self.policy == "browser" and acceptable(address):
            self.emit(popup=address)

    def on_Fetch_requestPaused(self, params):
        request_id = params.get("requestId")
        frame = params.get("frameId")
        main = frame == self.main_frame
        refusal = self.document_refusal(params, frame, main)
        if refusal is None:
            self.send("Fetch.continueRequest", {"requestId": request_id})
            return
        if params.get("networkId"):
            self.blocked_requests.add(params["networkId"])
        self.send("Fetch.failRequest", {"requestId": request_id, "errorReason": "BlockedByClient"})
        if main or frame not in self.frames:
            self.fail_page(refusal)

    def document_refusal(self, params, frame, main):
        if frame not in self.frames:
            return "The page frame could not be observed; navigation was blocked."
        address = (params.get("request") or {}).get("url")
        if not acceptable(address):
            return BAD_ADDRESS
        if self.policy == "project" and main and origin_of(address) != origin_of(self.initial["url"]):
            return "Navigation outside this view\u2019s origin was blocked."
        if self.policy == "hosted" and origin_of(address) != origin_of(self.initial["url"]):
            return "Navigation outside the private app origin was blocked."
        status = params.get("responseStatusCode")
        if status is None:
            return None
        headers = {}
        for header in params.get("responseHeaders") or []:
            name = str(header.get("name", "")).lower()
            headers.setdefault(name, str(header.get("value", "")))
        if main and status >= 400:
            return "The page returned HTTP " + str(status) + "."
        disposition = headers.get("content-disposition", "").split(";")[0].strip().lower()
        if disposition == "attachment":
            return "Downloads cannot open in this view."
        if 300 <= status <= 399 or status in (204, 205):
            return None
        media = headers.get("content-type", "").split(";")[0].strip().lower()
        if media.startswith("text/") or media.startswith("image/") or media in SHOWN_TYPES:
            return None
        return "This content type cannot be displayed safely in this view."

    # Text observation.

    def world(self, frame):
        if frame not in self.worlds:
            created = self.call("Page.createIsolatedWorld", {"frameId": frame, "worldName": WORLD})
            self.worlds[frame] = created.get("executionContextId")
        return self.worlds[frame]

    def evaluate(self, frame, expression):
        context = self.world(frame)
        result = self.call("Runtime.evaluate", {"expression": expression, "contextId": context,
                                                "returnByValue": True})
        if result.get("exceptionDetails"):
            raise Refused("The focused page text is unavailable or protected.")
        return context, (result.get("result") or {}).get("value")

    def ordered_frames(self):
        return [self.main_frame] + sorted(f for f in self.frames if f != self.main_frame)

    def observe(self):
        """The focused element: a dict with "kind", or raises Refused with the failure text."""
        marked = self.marked if self.marked_owner is not None else None
        for frame in self.ordered_frames():
            context, value = self.evaluate(frame, "(" + PROBE + ")(" + json.dumps(marked) + ")")
            if isinstance(value, dict):
                if value.get("kind") == "text":
                    value["owner"] = "%s:%s:%s" % (frame, context, value.get("id"))
                    value["version"] = hashlib.sha256(value.get("text", "").encode("utf-8", "surrogatepass")).hexdigest()
                    if frame != self.main_frame:
                        value["bounds"] = None
                        value["marked_bounds"] = None
                return value
        raise Refused("No focused page selection is available.")

    def refresh_text_input(self):
        before = self.state["text_input"]
        self.state["text_input"] = None
        # The last edit's refusal stays until the next edit or input command replaces it: cleared
        # here, the next capture (0.12 s later) took it away before the workspace could read it.
        if not (self.visible and self.state["ready"]):
            return before is not None
        generation = self.state["generation"]
        try:
            value = self.observe()
        except Refused:
            value = None
        if self.state["generation"] != generation or not value or value.get("kind") != "text":
            return before is not None
        if self.marked_owner is not None:
            start, end = self.marked
            if value["owner"] != self.marked_owner or utf16_slice(value["text"], start, end) != self.marked_content:
                self.marked = self.marked_owner = self.marked_content = None
        observed = {"text": value["text"], "owner": value["owner"], "version": value["version"],
                    "start": value.get("start", 0), "end": value.get("end", 0),
                    "reversed": bool(value.get("reversed")), "selection": value.get("selection", ""),
                    "marked": list(self.marked) if self.marked_owner is not None else None,
                    "bounds": value.get("bounds"), "marked_bounds": value.get("marked_bounds")}
        self.state["text_input"] = observed
        return observed != before

    # Capture.

    def capture_wanted(self):
        """Whether the capture tick captures: while shown and ready with no capture in flight,
        when something may be unshown (always, without the browser's paint signal)."""
        return (self.visible and self.state["ready"] and self.screenshot is None
                and (self.unshown_paint or not self.paint_signal))

    def capture_at_once(self):
        """After an input or edit: the next capture starts now, not when the browser tells of a
        paint. The capture makes the browser draw a frame of its own, which holds the input's
        change; waiting for the paint first put a whole frame more between a key and its image.
        While a capture is in flight, a paint after its own frame says the input's change may be
        missing from it, and the next capture follows that paint at once; a capture after every
        such reply would chain captures for as long as keys come faster than captures."""
        self.last_capture = 0.0
        if self.screenshot is None:
            self.unshown_paint = True

    def capture(self):
        if not (self.visible and self.state["ready"]) or self.screenshot is not None:
            return
        if self.refresh_text_input():
            self.emit()
        if not (self.visible and self.state["ready"]):
            return
        generation, loader, viewport = self.state["generation"], self.state["loader_id"], self.viewport

        def captured(reply):
            self.captures_in_flight.discard(ident)
            self.capture_answered = time.monotonic()
            if self.screenshot != ident:
                return
            self.screenshot = None
            if (self.state["generation"] != generation or self.state["loader_id"] != loader
                    or self.viewport != viewport or not self.state["ready"]):
                self.unshown_paint = True
                return
            data = (reply.get("result") or {}).get("data") if isinstance(reply.get("result"), dict) else None
            if not isinstance(data, str) or not data:
                self.unshown_paint = True
                if self.policy == "hosted":
                    self.fail_page("The private app image could not be observed.")
                return
            self.correct_metrics(data)
            if len(data) > MAX_MESSAGE - EVENT_ROOM:
                self.compact_capture = True  # the next capture is encoded to fit if it can
                self.unshown_paint = True
                return  # would pass the event bound: this capture is dropped, the page lives on
            digest = hashlib.sha256(data.encode("ascii", "replace")).digest()
            if digest != self.last_image:
                self.last_image = digest
                self.emit(png=data)

        now = time.monotonic()
        self.last_capture = now
        self.capture_started = now
        # A paint from now on is one this capture may miss.
        self.unshown_paint = False
        self.own_frame_expected = True
        # Still PNG, with the encoder's faster setting: at 1080p the default took about 130 ms a
        # capture, which a key press waits for up to twice; the larger image is cheap on the pipe.
        # Once an image passed the event bound, this page is encoded for size again.
        params = {"format": "png", "fromSurface": True}
        if not self.compact_capture:
            params["optimizeForSpeed"] = True
        ident = self.send("Page.captureScreenshot", params, handler=captured)
        self.screenshot = ident
        self.captures_in_flight.add(ident)

    def settle_captures(self):
        """Waits a moment for the captures the browser is still taking. A capture puts back the
        device metrics it began with when it ends, so a viewport set meanwhile would be undone and
        every later image would keep the old size."""
        deadline = time.monotonic() + SETTLE_SECONDS
        while self.captures_in_flight:
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return
            readable, _, _ = select.select([self.from_browser], [], [], remaining)
            if readable:
                self.read_browser()

    def correct_metrics(self, data):
        """Sets the viewport once more when a capture shows the browser at another size than the
        one asked for (a capture that outlived the settling undid it); once per viewport."""
        size = png_size(data)
        width, height, scale = self.viewport
        if size is None or self.corrected_viewport == self.viewport:
            return
        if abs(size[0] - width * scale) <= 1.5 and abs(size[1] - height * scale) <= 1.5:
            return
        self.corrected_viewport = self.viewport
        self.settle_captures()
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": scale, "mobile": False})

    # Commands.

    def command(self, line):
        try:
            command = json.loads(line)
        except ValueError:
            raise Fatal("The browser command could not be read.")
        if not isinstance(command, dict) or not isinstance(command.get("kind"), str):
            raise Fatal("The browser command could not be read.")
        kind = command["kind"]
        if kind in ("navigate", "history"):
            self.state["navigation_sequence"] = sequence_of(command, "navigation_sequence")
        elif kind in ("input", "edit", "resize", "visible"):
            self.state["input_sequence"] = sequence_of(command, "input_sequence")
            if kind in ("input", "edit"):
                # What an event reports from now on answers this command, not an earlier one.
                self.state["input_error"] = None
                self.state["text_input"] = None
        handler = getattr(self, "do_" + kind, None)
        if handler is None:
            return True
        return handler(command) is not False

    def do_quit(self, _command):
        return False

    def do_navigate(self, command):
        address = require(command, "url", str)
        if not acceptable(address):
            raise Fatal(BAD_ADDRESS)
        self.start_navigation(address)

    def do_history(self, command):
        forward = require(command, "forward", bool)
        history = self.call("Page.getNavigationHistory")
        index = history.get("currentIndex")
        entries = history.get("entries") or []
        if not isinstance(index, int):
            return
        target = index + (1 if forward else -1)
        if target < 1 or target >= len(entries):
            return
        self.drop_capture()
        self.state.update(loading=True, ready=False, error=None)
        self.expected_loader = None
        self.started = time.monotonic()
        self.send("Page.navigateToHistoryEntry", {"entryId": entries[target].get("id")})

    def do_visible(self, command):
        self.visible = require(command, "visible", bool)
        self.unshown_paint = True
        # The workspace drops a hidden page's picture, so the first capture once shown again is
        # sent even when it matches the last one sent: without it the page area stayed blank.
        self.last_image = None
        if not self.visible:
            self.drop_text_input_only()
            if self.policy == "hosted":
                self.drop_capture()

    def drop_text_input_only(self):
        self.state["text_input"] = None

    def do_resize(self, command):
        width = command.get("width")
        height = command.get("height")
        scale = command.get("scale")
        if (not is_integer(width) or not is_integer(height) or not 1 <= width <= 4096 or not 1 <= height <= 4096
                or isinstance(scale, bool) or not isinstance(scale, (int, float)) or not 0.25 <= scale <= 4):
            raise Fatal("The browser viewport exceeds its bounds.")
        viewport = (width, height, float(scale))
        if viewport == self.viewport:
            return
        self.viewport = viewport
        self.corrected_viewport = None
        self.settle_captures()
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": float(scale), "mobile": False})
        self.drop_capture()

    def do_input(self, command):
        method = command.get("method")
        params = command.get("params")
        if method not in INPUT_METHODS:
            raise Fatal("Unsupported browser input.")
        if not isinstance(params, dict):
            raise Fatal("The browser command could not be read.")
        if not (self.visible and self.state["ready"] and command.get("generation") == self.state["generation"]):
            return
        self.drop_text_input_only()
        generation, sequence = self.state["generation"], self.state["input_sequence"]

        def answered(reply):
            if "error" not in reply:
                return
            if self.state["generation"] != generation or self.state["input_sequence"] != sequence:
                return
            message = (reply.get("error") or {}).get("message")
            self.state["input_error"] = clip(message if isinstance(message, str) and message else "Browser input failed.")
            self.emit()

        self.send(method, params, handler=answered)
        self.capture_at_once()

    def do_edit(self, command):
        try:
            self.edit(command)
        except Refused as refusal:
            self.drop_text_input()
            self.state["input_error"] = clip(str(refusal))
            self.emit()

    def edit(self, command):
        generation = self.state["generation"]
        if not (self.visible and self.state["ready"] and command.get("generation") == generation):
            raise Refused("The page changed; text input was refused.")
        text = command.get("text")
        if not isinstance(text, str) or len(text.encode("utf-8", "surrogatepass")) > MAX_EDIT_BYTES:
            raise Refused("The input text exceeds its bound.")
        marked = command.get("marked") is True
        length = utf16_length(text)
        selected = command.get("selected")
        if selected is None:
            selected = [length, length]
        if not valid_range(selected, length):
            raise Refused("The composition selection range is invalid.")
        observed = self.observe()
        if observed.get("kind") not in ("text", "protected", "opaque"):
            raise Refused("The focused page does not expose an editable text control.")
        replacement = command.get("range")
        version = command.get("version")
        if replacement is not None:
            if observed.get("kind") != "text" or command.get("owner") != observed.get("owner"):
                raise Refused("The input replacement owner changed or is unavailable.")
        if version is not None and observed.get("kind") == "text" and version != observed.get("version"):
            raise Refused("The editor text changed; replacement was refused.")
        if replacement is not None:
            current = observed.get("text", "")
            if not valid_range(replacement, utf16_length(current)):
                raise Refused("The input replacement range is stale or invalid.")
            if utf16_slice(current, replacement[0], replacement[1]) is None:
                raise Refused("The input replacement range splits a UTF-16 surrogate pair.")
        if self.state["generation"] != generation:
            raise Refused("The page navigated before text input was delivered.")
        owner = observed.get("owner")
        if marked or replacement is not None:
            params = {"text": text, "selectionStart": selected[0], "selectionEnd": selected[1]}
            if replacement is not None:
                params["replacementStart"] = replacement[0]
                params["replacementEnd"] = replacement[1]
            self.call("Input.imeSetComposition", params)
        if marked:
            if replacement is not None:
                start = replacement[0]
            elif self.marked_owner is not None and self.marked_owner == owner:
                start = self.marked[0]
            else:
                start = observed.get("start", 0)
            self.marked = (start, start + length)
            self.marked_owner = owner
            self.marked_content = text
        else:
            self.call("Input.insertText", {"text": text})
            self.marked = self.marked_owner = self.marked_content = None
        self.refresh_text_input()
        self.capture_at_once()
        self.emit()

    def do_selection(self, command):
        request = command.get("request")
        reply = {"selection_request": request, "selection_sequence": command.get("input_sequence")}
        try:
            reply["selection"] = self.read_selection(command)
        except Refused as refusal:
            reply["selection_error"] = str(refusal)
        self.emit(**reply)

    def read_selection(self, command):
        generation = self.state["generation"]
        if not (self.visible and self.state["ready"] and command.get("generation") == generation
                and command.get("input_sequence") == self.state["input_sequence"]):
            raise Refused("The selected page changed; copy was refused.")
        found = ""
        for frame in self.ordered_frames():
            try:
                _, value = self.evaluate(frame, SELECTION_PROBE)
            except Refused:
                continue
            if isinstance(value, str) and value:
                found = value
                break
        if self.state["generation"] != generation:
            raise Refused("The page navigated while reading its selection.")
        if not found:
            raise Refused("The page has no selected text.")
        if len(found.encode("utf-8", "surrogatepass")) > MAX_SELECTION_BYTES:
            raise Refused("The page selection exceeds the clipboard bound.")
        return found

    def do_find(self, command):
        query = command.get("query")
        if not isinstance(query, str):
            raise Fatal("The browser command could not be read.")
        try:
            _, value = self.evaluate(self.main_frame, "window.find(" + json.dumps(query) + ", false, false, true)")
            self.state["found"] = bool(value)
        except Refused:
            self.state["found"] = False
        self.emit()

    def do_cookie(self, command):
        if self.policy != "browser":
            raise Fatal("This view does not expose arbitrary cookie installation.")
        cookie = command.get("cookie")
        if not isinstance(cookie, dict):
            raise Fatal("The browser command could not be read.")
        # A null member (the host-only "domain") is left out: DevTools refuses nulls, and a
        # cookie without a domain is stored for the exact host of its URL.
        cookie = {name: value for name, value in cookie.items() if value is not None}
        # A cookie the browser rejects is a faulty command: it ends the page like the others.
        try:
            result = self.call("Network.setCookie", cookie)
        except Refused as refusal:
            raise Fatal(str(refusal))
        if result.get("success") is False:
            raise Fatal("The browser rejected the cookie.")

    # The loop.

    def run(self):
        while True:
            now = time.monotonic()
            deadlines = []
            if self.state["loading"]:
                deadlines.append(self.started + LOAD_SECONDS)
            if self.capture_wanted():
                deadlines.append(self.last_capture + CAPTURE_SECONDS)
            if self.policy == "hosted" and self.visible and self.screenshot is not None:
                deadlines.append(self.capture_started + PRIVATE_FRAME_SECONDS)
            timeout = max(0.0, min(deadlines) - now) if deadlines else None
            readable, _, _ = select.select([0, self.from_browser], [], [], timeout)
            if self.from_browser in readable:
                self.read_browser()
            if 0 in readable:
                chunk = os.read(0, 65536)
                if not chunk:
                    return
                self.command_buffer += chunk
                while True:
                    end = self.command_buffer.find(b"\n")
                    if end == -1:
                        break
                    line = bytes(self.command_buffer[:end])
                    del self.command_buffer[:end + 1]
                    if line.strip() and not self.command(line):
                        return
                if len(self.command_buffer) > MAX_MESSAGE:
                    raise Fatal("The browser command exceeded its bound.")
            now = time.monotonic()
            if self.state["loading"] and now - self.started > LOAD_SECONDS:
                self.fail_page("The page did not finish before the observation deadline. Reload to retry.")
            if (self.policy == "hosted" and self.visible and self.screenshot is not None
                    and now - self.capture_started >= PRIVATE_FRAME_SECONDS):
                self.fail_page("The private app image did not arrive before the observation deadline.")
            if self.capture_wanted() and now - self.last_capture >= CAPTURE_SECONDS:
                self.capture()

    def close(self):
        self.wipe_secret()
        if self.browser is not None:
            for sig, wait in ((signal.SIGTERM, 5.0), (signal.SIGKILL, 2.0)):
                try:
                    os.killpg(self.browser, sig)
                except ProcessLookupError:
                    pass
                if reap(self.browser, wait):
                    break
            # The group's other processes may outlive its leader by a moment.
            deadline = time.monotonic() + 2.0
            while time.monotonic() < deadline:
                try:
                    os.killpg(self.browser, signal.SIGKILL)
                except ProcessLookupError:
                    break
                time.sleep(0.02)
        for fd in (self.to_browser, self.from_browser):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        if self.temporary_profile and self.profile:
            remove_profile(self.profile)


def processes_using_profile(profile):
    """The processes whose command line names `profile` as their user data folder: a browser
    process that left the group (its crash handler) is one of them."""
    flag = ("--user-data-dir=" + profile).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/" + entry + "/cmdline", "rb") as f:
                if flag in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


def remove_profile(profile):
    """Removes the tab's temporary profile once no browser process writes into it: one still
    running after the group ended would fill it again behind the removal and leave it behind."""
    deadline = time.monotonic() + 5.0
    while True:
        for pid in processes_using_profile(profile):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(profile, ignore_errors=True)
        if not os.path.lexists(profile) or time.monotonic() >= deadline:
            return
        time.sleep(0.05)


def reap(pid, seconds):
    deadline = time.monotonic() + seconds
    while True:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return True
        if done:
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.02)


def is_integer(value):
    return isinstance(value, int) and not isinstance(value, bool)


def sequence_of(command, name):
    value = command.get(name)
    return value if is_integer(value) and value >= 0 else 0


def require(command, name, kind):
    value = command.get(name)
    if not isinstance(value, kind) or (kind is not bool and isinstance(value, bool)):
        raise Fatal("The browser command could not be read.")
    return value


def valid_range(value, length):
    return (isinstance(value, list) and len(value) == 2 and all(is_integer(v) for v in value)
            and 0 <= value[0] <= value[1] <= length)


def utf16_slice(text, start, end):
    units = text.encode("utf-16-le", "surrogatepass")
    if start > end or end * 2 > len(units):
        return None
    for at in (start, end):
        if 0 < at * 2 < len(units):
            unit = units[at * 2] | (units[at * 2 + 1] << 8)
            if 0xDC00 <= unit <= 0xDFFF:
                return None
    return units[start * 2:end * 2].decode("utf-16-le", "surrogatepass")


def read_launch():
    record = bytearray()
    while True:
        byte = os.read(0, 1)
        if not byte:
            sys.exit(2)
        if byte == b"\n":
            break
        record += byte
        if len(record) >= MAX_MESSAGE:
            sys.exit(2)
    try:
        initial = json.loads(bytes(record))
    except ValueError:
        sys.exit(2)
    finally:
        for i in range(len(record)):
            record[i] = 0
    if not isinstance(initial, dict) or not acceptable(initial.get("url")):
        sys.exit(2)
    secret = bytearray()
    if (initial.get("policy") or "browser") == "hosted":
        while len(secret) < SECRET_BYTES:
            chunk = os.read(0, SECRET_BYTES - len(secret))
            if not chunk:
                sys.stderr.write("The private app claim pipe closed.\n")
                sys.exit(2)
            secret += chunk
        end = os.read(0, 1)
        if end != b"\n":
            for i in range(len(secret)):
                secret[i] = 0
            sys.stderr.write("The private app claim pipe closed.\n" if not end
                             else "The private app claim framing was refused.\n")
            sys.exit(2)
    return initial, secret


# Runs in the worker's private world of each frame; page code can neither see nor call it.
PROBE = r"""(marked) => {
  const bound = 262144;
  const g = globalThis;
  if (!g.__halvoInputIds) g.__halvoInputIds = { map: new WeakMap(), next: 1 };
  const ids = g.__halvoInputIds;
  const number = (el) => { let n = ids.map.get(el); if (!n) { n = ids.next++; ids.map.set(el, n); } return n; };
  const rect = (r) => r ? [r.x, r.y, r.width, r.height] : null;
  if (!document.hasFocus()) return null;
  let el = document.activeElement;
  while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
  if (el && (el.tagName === 'IFRAME' || el.tagName === 'FRAME')) return null;
  const selection = (el && el.getRootNode && el.getRootNode().getSelection) ? el.getRootNode().getSelection() : document.getSelection();
  if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA')) {
    if (el.tagName === 'INPUT' && el.type === 'password') return { kind: 'protected' };
    let start = null;
    try { start = el.selectionStart; } catch (e) { start = null; }
    if (typeof start !== 'number') return { kind: 'opaque' };
    const text = el.value;
    if (text.length > bound) throw new Error('The focused text exceeds the input observation bound.');
    const end = el.selectionEnd;
    const box = el.getBoundingClientRect();
    return { kind: 'text', id: number(el), text, start, end, reversed: el.selectionDirection === 'backward',
             selection: text.substring(start, end), bounds: rect(box), marked_bounds: marked ? rect(box) : null };
  }
  if (!selection) throw new Error('The document exposes no selection.');
  if (el && el.isContentEditable) {
    const text = el.textContent || '';
    if (text.length > bound) throw new Error('The focused text exceeds the input observation bound.');
    const offset = (node, at) => { const r = document.createRange(); r.setStart(el, 0); r.setEnd(node, at); return r.toString().length; };
    let start = 0, end = 0, reversed = false, bounds = null;
    if (selection.rangeCount > 0 && el.contains(selection.anchorNode) && el.contains(selection.focusNode)) {
      const a = offset(selection.anchorNode, selection.anchorOffset);
      const f = offset(selection.focusNode, selection.focusOffset);
      start = Math.min(a, f); end = Math.max(a, f); reversed = f < a;
      const rects = selection.getRangeAt(0).getClientRects();
      bounds = rect(rects.length ? rects[0] : el.getBoundingClientRect());
    } else {
      bounds = rect(el.getBoundingClientRect());
    }
    let markedBounds = null;
    if (marked) {
      const locate = (at) => {
        const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
        let seen = 0, node;
        while ((node = walker.nextNode())) {
          const n = node.data.length;
          if (at <= seen + n) return [node, at - seen];
          seen += n;
        }
        return null;
      };
      const s = locate(marked[0]), e = locate(marked[1]);
      if (s && e) {
        const r = document.createRange(); r.setStart(s[0], s[1]); r.setEnd(e[0], e[1]);
        const rects = r.getClientRects();
        if (rects.length) markedBounds = rect(rects[0]);
      }
    }
    return { kind: 'text', id: number(el), text, start, end, reversed, selection: selection.toString(),
             bounds, marked_bounds: markedBounds };
  }
  const chosen = selection.toString();
  if (chosen) return { kind: 'selection', selection: chosen };
  return null;
}"""

SELECTION_PROBE = r"""(() => {
  let el = document.activeElement;
  while (el && el.shadowRoot && el.shadowRoot.activeElement) el = el.shadowRoot.activeElement;
  if (el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA') && el.type !== 'password') {
    try {
      if (typeof el.selectionStart === 'number' && el.selectionEnd > el.selectionStart)
        return el.value.substring(el.selectionStart, el.selectionEnd);
    } catch (e) {}
  }
  const s = document.getSelection();
  return s ? s.toString() : '';
})()"""


def main():
    signal.signal(signal.SIGTERM, on_sigterm)
    initial, secret = read_launch()
    worker = Worker(initial, secret)
    try:
        try:
            worker.start()
            worker.run()
        except Terminated:
            pass
        except Fatal as failure:
            final_event(worker, str(failure))
        except Refused as failure:
            final_event(worker, str(failure))
        except BaseException as failure:  # an unexpected fault still reports one sentence
            final_event(worker, "The browser renderer failed: " + type(failure).__name__ + ".")
        finally:
            STOP["interruptible"] = False
    except Terminated:  # the stop arrived while the work was ending
        pass
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    worker.close()


def final_event(worker, text):
    hidden = worker.policy == "hosted" and text != AS_ROOT  # the root refusal names no page detail
    worker.state["error"] = clip(PRIVATE_FAILURE if hidden else text)
    worker.state.update(ready=False, loading=False, text_input=None)
    try:
        worker.emit()
    except OSError:
        pass


main()
