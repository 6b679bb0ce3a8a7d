"""An assistive-technology client for the Notes test: it finds the program named on the command
line through the AT-SPI registry and either presses the push button of the given name ("press"),
reads the text of the label of the given name ("label"), reads the text of the node of the given
name whatever its role ("text") or sets the text of the entry of the given name to the last
argument ("type"), waiting for it until the deadline; "shown" says at once whether a node of the
given name, whatever its role, is in the window.
The finding is printed as one JSON line; the exit code is 0 when the button was pressed or the
label was read."""

import json
import os
import sys
import time

import pyatspi

# The shared helpers live in testing/, beside the other test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME, WHAT, NAME = sys.argv[1], sys.argv[2], sys.argv[3]
DEADLINE = time.monotonic() + float(sys.argv[4] if len(sys.argv) > 4 else 30)
TEXT = sys.argv[5] if len(sys.argv) > 5 else ""
ROLE = {"press": pyatspi.ROLE_PUSH_BUTTON, "type": pyatspi.ROLE_ENTRY, "text": None, "shown": None}.get(
    WHAT, pyatspi.ROLE_LABEL)


say = atspi_support.say


def find_app():
    return atspi_support.find_app(APP_NAME)


def nodes(node, found):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if ROLE is None or child.getRole() == ROLE:
            found.append(child)
        nodes(child, found)
    return found


if WHAT == "shown":
    app = find_app()
    shown = app is not None and any(n.name == NAME for n in nodes(app.getChildAtIndex(0), []))
    say(step="shown", name=NAME, shown=shown)
    sys.exit(0)

seen = []
while time.monotonic() < DEADLINE:
    app = find_app()
    if app is not None:
        found = [n for n in nodes(app.getChildAtIndex(0), []) if n.name == NAME]
        seen = [n.name for n in nodes(app.getChildAtIndex(0), [])]
        if found:
            node = found[0]
            if WHAT == "press":
                say(step="press", name=NAME, pressed=bool(node.queryAction().doAction(0)))
            elif WHAT == "type":
                say(step="type", name=NAME, typed=bool(node.queryEditableText().setTextContents(TEXT)))
            else:
                say(step="label", name=NAME, text=node.queryText().getText(0, -1))
            sys.exit(0)
    time.sleep(0.2)
say(step=WHAT, name=NAME, found=False, seen=seen)
sys.exit(1)
