# The peer of the web renderer benchmark: Chromium's own screencast of the same page, started the
# same way (headless, DevTools over descriptors 3 and 4). Every screencast frame goes to standard
# output as one line of Base64 PNG; a line "flip" on standard input presses a key in the page.
import json, os, select, sys, tempfile, shutil, signal

url, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
cache = os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache")
os.makedirs(cache, exist_ok=True)
profile = tempfile.mkdtemp(prefix="peer-", dir=cache)
to_r, to_w = os.pipe()
from_r, from_w = os.pipe()
hi = [os.dup2(to_r, 10), os.dup2(from_w, 11)]
null = os.open(os.devnull, os.O_RDWR)
actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2),
           (os.POSIX_SPAWN_DUP2, hi[0], 3), (os.POSIX_SPAWN_DUP2, hi[1], 4)]
args = ["/usr/bin/chromium", "--headless=new", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
        "--disable-background-networking", "--disable-component-update", "--disable-sync", "--disable-extensions",
        "--password-store=basic", "--user-data-dir=" + profile, "about:blank"]
browser = os.posix_spawn(args[0], args, dict(os.environ), file_actions=actions, setsid=True)
for fd in (to_r, from_w, hi[0], hi[1], null):
    os.close(fd)
serial, buffer, session, replies, loaded = 0, bytearray(), None, {}, False


def send(method, params=None, with_session=True):
    global serial
    serial += 1
    message = {"id": serial, "method": method, "params": params or {}}
    if with_session and session:
        message["sessionId"] = session
    os.write(to_w, json.dumps(message).encode() + b"\0")
    return serial


def pump():
    global buffer
    chunk = os.read(from_r, 1 << 20)
    if not chunk:
        sys.exit(1)
    buffer += chunk
    while b"\0" in buffer:
        raw, _, rest = bytes(buffer).partition(b"\0")
        buffer = bytearray(rest)
        message = json.loads(raw)
        if "id" in message:
            replies[message["id"]] = message
        elif message.get("method") == "Page.loadEventFired":
            global loaded
            loaded = True
        elif message.get("method") == "Page.screencastFrame":
            params = message["params"]
            send("Page.screencastFrameAck", {"sessionId": params["sessionId"]})
            os.write(1, params["data"].encode() + b"\n")


def call(method, params=None, with_session=True):
    ident = send(method, params, with_session)
    while ident not in replies:
        pump()
    return replies.pop(ident).get("result", {})


try:
    target = call("Target.createTarget", {"url": "about:blank"}, False)
    session = call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True}, False)["sessionId"]
    call("Page.enable")
    call("Emulation.setFocusEmulationEnabled", {"enabled": True})
    call("Emulation.setDeviceMetricsOverride", {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    call("Page.navigate", {"url": url})
    while not loaded:
        pump()
    call("Page.startScreencast", {"format": "png", "everyNthFrame": 1})
    while True:
        readable, _, _ = select.select([0, from_r], [], [])
        if from_r in readable:
            pump()
        if 0 in readable:
            line = sys.stdin.readline()
            if not line:
                break
            for kind in ("keyDown", "keyUp"):
                send("Input.dispatchKeyEvent", {"type": kind, "key": "a", "windowsVirtualKeyCode": 65, "modifiers": 0})
finally:
    try:
        os.killpg(browser, signal.SIGTERM)
        os.waitpid(browser, 0)
    except OSError:
        pass
    shutil.rmtree(profile, ignore_errors=True)
