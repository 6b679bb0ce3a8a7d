"""Reads the launcher preview of the workspace window through AT-SPI: finds the program named on
the command line, waits for the node named after the preview's list (the second argument) whose
push buttons include the third argument, and prints those buttons' names, in tree order, as one
JSON line; the exit code is 0 when they were found before the deadline."""

import json
import os
import sys
import time

from gi.repository import GLib


# The shared helpers live in testing/, beside the other test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME = sys.argv[1]
LIST_NAME = sys.argv[2]
WANTED = sys.argv[3]
DEADLINE = time.monotonic() + float(sys.argv[4] if len(sys.argv) > 4 else 30)


def named(node, name):
    for child in atspi_support.children(node):
        try:
            if child.name == name:
                return child
        except GLib.GError:
            continue
        found = named(child, name)
        if found is not None:
            return found
    return None


app = atspi_support.find_app(APP_NAME, DEADLINE)
if app is None:
    atspi_support.say(step="app", found=False)
    sys.exit(1)
rows = []
while time.monotonic() < DEADLINE:
    frame = app.getChildAtIndex(0)
    preview = named(frame, LIST_NAME) if frame is not None else None
    rows = atspi_support.push_button_names(preview) if preview is not None else []
    if WANTED in rows:
        atspi_support.say(step="rows", rows=rows)
        sys.exit(0)
    time.sleep(0.2)
atspi_support.say(step="rows", rows=rows, found=False)
sys.exit(1)
