"""An assistive-technology client for the System Commands test: it finds the program named on the
command line through the AT-SPI registry and prints every push button of its window, with its
name and whether it is enabled, as one JSON line, once a button of the name given second shows
(or the deadline passes). The exit code is 0 when that button was found."""

import os
import sys
import time

from gi.repository import GLib

import pyatspi

# The shared helpers live in testing/, beside the other test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME, WAIT_FOR = sys.argv[1], sys.argv[2]
DEADLINE = time.monotonic() + float(sys.argv[3] if len(sys.argv) > 3 else 30)


def buttons(node, found):
    for child in atspi_support.children(node):
        if atspi_support.role_of(child) == pyatspi.ROLE_PUSH_BUTTON:
            try:
                states = child.getState()
                found.append({"name": child.name, "enabled": states.contains(pyatspi.STATE_ENABLED)
                              and states.contains(pyatspi.STATE_SENSITIVE)})
            except GLib.GError:
                continue
        buttons(child, found)
    return found


seen = []
while time.monotonic() < DEADLINE:
    app = atspi_support.find_app(APP_NAME)
    if app is not None:
        seen = buttons(app.getChildAtIndex(0), [])
        if any(b["name"] == WAIT_FOR for b in seen):
            atspi_support.say(step="buttons", buttons=seen)
            sys.exit(0)
    time.sleep(0.2)
atspi_support.say(step="buttons", found=False, buttons=seen)
sys.exit(1)
