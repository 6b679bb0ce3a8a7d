# A stand-in worker for the channel tests; the launch address's path picks its behaviour and
# its query names a log file.
import json, os, signal, sys, time
from urllib.parse import urlsplit, parse_qs

line = b""
while not line.endswith(b"\n"):
    byte = os.read(0, 1)
    if not byte:
        sys.exit(0)
    line += byte
record = json.loads(line)
url = urlsplit(record["url"])
query = {k: v[0] for k, v in parse_qs(url.query).items()}
log = query.get("log")

def note(text):
    if log:
        with open(log, "a") as f:
            f.write(text + "\n")

def state(**extra):
    event = {"navigation_sequence": 0, "input_sequence": 0, "url": record["url"], "requested_url": record["url"],
             "title": "fake", "loading": False, "ready": True, "error": None, "loader_id": "L", "generation": 1,
             "can_go_back": False, "can_go_forward": False, "found": None, "text_input": None, "input_error": None}
    event.update(extra)
    return event

def emit(event):
    os.write(1, (json.dumps(event, separators=(",", ":")) + "\n").encode())

predecessor = query.get("predecessor")
if predecessor:
    alive = True
    try:
        os.kill(int(predecessor), 0)
    except ProcessLookupError:
        alive = False
    note("first line; predecessor alive %s" % alive)
else:
    note("first line %d" % os.getpid())

path = url.path
if path == "/stall":
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
    time.sleep(120)
elif path == "/slow-exit":
    # Ends a while after SIGTERM, so that a successor that did not wait would be seen.
    signal.signal(signal.SIGTERM, lambda *a: (time.sleep(0.5), sys.exit(0)))
    emit(state())
    while os.read(0, 65536):
        pass
    time.sleep(120)
elif path == "/big":
    emit(state())
    os.write(1, b"{" + b" " * (25165824 - 2) + b"}\n")
    time.sleep(120)
elif path == "/corrupt":
    emit(state())
    time.sleep(0.3)
    emit(state(png="AAAA"))
    time.sleep(120)
elif path == "/final":
    emit(state(ready=False, error="The page returned HTTP 500."))
    sys.exit(0)
else:
    emit(state())
    for chunk in iter(lambda: os.read(0, 65536), b""):
        for command in chunk.split(b"\n"):
            if command:
                note(command.decode())
