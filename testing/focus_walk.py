"""Walks the keyboard focus of a program's window as a screen-reader user hears it:

    focus_walk.py APP WINDOW KEY COUNT

presses KEY (an xdotool key name) COUNT times in the X window WINDOW and prints one JSON line,
{"found": true, "steps": [..]}: after each press, the accessible that holds the focus once the
focus has changed (name, role, place on the screen), or null when it stayed where it was. The
exit code is 0 when the application was found."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_support  # noqa: E402

APP_NAME, WINDOW, KEY, COUNT = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
# How long one press may take to show in the published tree.
STEP_SECONDS = 4


def focused_place(app):
    try:
        node = atspi_support.focused(app)
        return atspi_support.place(node) if node is not None else None
    except Exception:  # the tree changes under the walk: look again
        return None


app = atspi_support.find_app(APP_NAME, time.monotonic() + 20)
if app is None:
    atspi_support.say(found=False)
    sys.exit(1)
steps = []
before = focused_place(app)
for _ in range(COUNT):
    subprocess.run(["xdotool", "windowfocus", "--sync", WINDOW, "key", KEY], check=False)
    until = time.monotonic() + STEP_SECONDS
    now = focused_place(app)
    while (now is None or now == before) and time.monotonic() < until:
        time.sleep(0.1)
        now = focused_place(app)
    steps.append(now if now is not None and now != before else None)
    if now is not None:
        before = now
print(json.dumps({"found": True, "steps": steps}, ensure_ascii=False), flush=True)
