"""Reads the mode tray button of the workspace window through AT-SPI: finds the program named on
the command line, waits for a push button whose name starts with the given prefix and prints its
name as one JSON line; the exit code is 0 when one was found before the deadline."""

import json
import os
import sys
import time

# The shared helpers live in testing/, beside the other test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME = sys.argv[1]
PREFIX = sys.argv[2]
DEADLINE = time.monotonic() + float(sys.argv[3] if len(sys.argv) > 3 else 30)


def find_app():
    return atspi_support.find_app(APP_NAME, DEADLINE)


app = find_app()
if app is None:
    print(json.dumps({"step": "app", "found": False}), flush=True)
    sys.exit(1)
frame = app.getChildAtIndex(0)
names = []
while time.monotonic() < DEADLINE:
    names = atspi_support.push_button_names(frame)
    tray = [name for name in names if name.startswith(PREFIX)]
    if tray:
        print(json.dumps({"step": "tray", "name": tray[0]}), flush=True)
        sys.exit(0)
    time.sleep(0.1)
print(json.dumps({"step": "tray", "name": None, "buttons": names}), flush=True)
sys.exit(1)
