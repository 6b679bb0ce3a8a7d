# A stand-in worker for the channel tests; the launch address's path picks its behaviour and
# its query names a log file.
import base64, json, os, signal, struct, sys, time, zlib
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

def png(width, height):
    # Opaque red, as RGBA rows.
    raw = b"".join(b"\x00" + bytes([255, 0, 0, 255]) * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))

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
    first = {}
    if query.get("png") == "red":
        first["png"] = base64.b64encode(png(4, 3)).decode()
    elif query.get("png") == "broken":
        first["png"] = base64.b64encode(b"\x89PNG\r\n\x1a\n" + b"not an image").decode()
    emit(state(**first))
    pending = b""
    for chunk in iter(lambda: os.read(0, 65536), b""):
        pending += chunk
        while b"\n" in pending:
            command, _, pending = pending.partition(b"\n")
            note(command.decode())
            parsed = json.loads(command)
            if parsed.get("kind") == "selection":
                sequence = parsed.get("input_sequence")
                emit(state(input_sequence=sequence, selection_request=parsed.get("request"),
                           selection_sequence=sequence, selection="picked words"))
