# A stand-in browser renderer for the tab model tests. It keeps a history of the addresses it
# was sent and answers each with a page state; the address's path picks the page's behaviour:
#   /never        keeps loading and never reports ready
#   /fail         reports the error "The page returned HTTP 500."
#   /redirect     ends on /landed of the same origin
#   /credentials  commits an address with a user name in it
#   /popup        finishes and asks to open http://fake.test/opened in a new window
# anything else finishes with the title "Title <path>". Every command line is appended to
# "commands.log" in the working directory, the launch record first.
import json, os, sys
from urllib.parse import urlsplit, urlunsplit

def read_lines():
    pending = b""
    while True:
        chunk = os.read(0, 65536)
        if not chunk:
            return
        pending += chunk
        while b"\n" in pending:
            line, _, pending = pending.partition(b"\n")
            yield line.decode()

def log(text):
    with open("commands.log", "a") as f:
        f.write(text + "\n")

def emit(**event):
    os.write(1, (json.dumps(event, separators=(",", ":")) + "\n").encode())

history, index = [], -1
navigation, generation = 0, 0

def show(address, requested=None):
    global generation
    generation += 1
    parts = urlsplit(address)
    path = parts.path
    state = {"navigation_sequence": navigation, "input_sequence": 0, "url": address,
             "requested_url": requested or address, "title": "Title " + path, "loading": False, "ready": True,
             "error": None, "loader_id": "L%d" % generation, "generation": generation,
             "can_go_back": index > 0, "can_go_forward": index + 1 < len(history)}
    if path == "/never":
        state.update(loading=True, ready=False, title="")
    elif path == "/fail":
        state.update(ready=False, error="The page returned HTTP 500.")
    elif path == "/redirect":
        landed = urlunsplit((parts.scheme, parts.netloc, "/landed", "", ""))
        history[index] = landed
        state.update(url=landed, requested_url=landed, title="Title /landed")
    elif path == "/credentials":
        state.update(url=urlunsplit((parts.scheme, "user:pw@" + parts.netloc, "/x", "", "")))
    elif path == "/popup":
        state["popup"] = "http://fake.test/opened"
    emit(**state)

lines = read_lines()
launch = next(lines, None)
if launch is None:
    sys.exit(0)
log(launch)
record = json.loads(launch)
if record.get("profile"):
    os.makedirs(record["profile"], mode=0o700, exist_ok=True)
history, index = [json.loads(launch)["url"]], 0
show(history[0])
for line in lines:
    log(line)
    command = json.loads(line)
    kind = command.get("kind")
    if kind == "navigate":
        navigation = command["navigation_sequence"]
        del history[index + 1:]
        history.append(command["url"])
        index += 1
        show(history[index])
    elif kind == "history":
        navigation = command["navigation_sequence"]
        index = max(0, min(len(history) - 1, index + (1 if command.get("forward") else -1)))
        show(history[index])
    elif kind == "quit":
        break
