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
from gi.repository import GLib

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
    for child in atspi_support.children(node):
        if ROLE is None or atspi_support.role_of(child) == ROLE:
            found.append(child)
        nodes(child, found)
    return found


def names(found):
    """The names of the nodes that are still there."""
    named = []
    for n in found:
        try:
            named.append((n, n.name))
        except GLib.GError:
            continue
    return named


if WHAT == "shown":
    app = find_app()
    shown = app is not None and any(name == NAME for _, name in names(nodes(app.getChildAtIndex(0), [])))
    say(step="shown", name=NAME, shown=shown)
    sys.exit(0)

seen = []
while time.monotonic() < DEADLINE:
    app = find_app()
    if app is not None:
        named = names(nodes(app.getChildAtIndex(0), []))
        seen = [name for _, name in named]
        found = [n for n, name in named if name == NAME]
        if found:
            node = found[0]
            # A node that went away between the walk and the call took nothing: look again. Its
            # place may already hold another node without the interface, which says so instead.
            try:
                if WHAT == "press":
                    done = dict(step="press", name=NAME, pressed=bool(node.queryAction().doAction(0)))
                elif WHAT == "type":
                    done = dict(step="type", name=NAME, typed=bool(node.queryEditableText().setTextContents(TEXT)))
                else:
                    done = dict(step="label", name=NAME, text=node.queryText().getText(0, -1))
            except (GLib.GError, NotImplementedError):
                time.sleep(0.2)
                continue
            say(**done)
            sys.exit(0)
    time.sleep(0.2)
say(step=WHAT, name=NAME, found=False, seen=seen)
sys.exit(1)
