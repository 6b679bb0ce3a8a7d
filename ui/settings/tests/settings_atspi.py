"""Finds one accessible of the program named first on the command line through the AT-SPI
registry and prints where it is on the screen, so the test can click it with xdotool:

    settings_atspi.py APP find NAME SECONDS [WINDOW]
        -> {"found": true, "x": .., "y": .., "w": .., "h": ..}
    settings_atspi.py APP find-text WORDS SECONDS [WINDOW]
        -> the same, for the first accessible whose name or text holds WORDS
    settings_atspi.py APP press NAME SECONDS [WINDOW]
        -> the same, after running its first action, as a screen reader's press does
    settings_atspi.py APP set NAME SECONDS WINDOW TEXT
        -> the same, after setting the field's whole text to TEXT through its editable text, as a
           screen reader types into it

NAME matches an accessible's name exactly, or its name after a check mark and a space
("✓ Gateway" matches "Gateway"). With the X window WINDOW, a place counts only once the tree holding
it was laid out for the window's size as the X server has it now: a window changing its presentation
is resized first and laid out again after, and a click at a place from the tree before would land
where nothing is drawn. The exit code is 0 when it was found before the deadline."""

import json
import os
import subprocess
import sys
import time

import pyatspi

# The shared helpers live in testing/, beside the other test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME, COMMAND, NAME = sys.argv[1], sys.argv[2], sys.argv[3]
DEADLINE = time.monotonic() + float(sys.argv[4] if len(sys.argv) > 4 else 20)
WINDOW = sys.argv[5] if len(sys.argv) > 5 else None
TEXT = sys.argv[6] if len(sys.argv) > 6 else ""


def find_app():
    return atspi_support.find_app(APP_NAME)


def text_of(node):
    try:
        text = node.queryText()
        return text.getText(0, text.characterCount)
    except Exception:  # no text interface
        return ""


def window_size():
    """The window's width and height as the X server has them; None when it cannot say."""
    shown = subprocess.run(["xdotool", "getwindowgeometry", "--shell", WINDOW], capture_output=True, text=True,
                           check=False)
    fields = dict(line.split("=", 1) for line in shown.stdout.splitlines() if "=" in line)
    try:
        return int(fields["WIDTH"]), int(fields["HEIGHT"])
    except (KeyError, ValueError):
        return None


def laid_out_for_window(app):
    """Whether the published tree's frame has the window's size now (always, without a window)."""
    if WINDOW is None:
        return True
    frame = app.getChildAtIndex(0).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return window_size() == (frame.width, frame.height)


def matches(node):
    name = node.name or ""
    if COMMAND == "find-text":
        return NAME in name or NAME in text_of(node)
    return name == NAME or (len(name) > 2 and name[1] == " " and name[2:] == NAME)


def search(node, depth=0):
    if depth > 64:
        return None
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if matches(child):
            return child
        found = search(child, depth + 1)
        if found is not None:
            return found
    return None


while time.monotonic() < DEADLINE:
    try:
        app = find_app()
        node = search(app) if app is not None else None
        if node is not None:
            extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            if extents.width > 0 and extents.height > 0 and laid_out_for_window(app):
                if COMMAND == "press" and not node.queryAction().doAction(0):
                    print(json.dumps({"found": True, "pressed": False}), flush=True)
                    sys.exit(1)
                if COMMAND == "set":
                    try:
                        delivered = bool(node.queryEditableText().setTextContents(TEXT))
                    except NotImplementedError:
                        delivered = False
                    if not delivered:
                        print(json.dumps({"found": True, "set": False}), flush=True)
                        sys.exit(1)
                print(json.dumps({"found": True, "name": node.name, "x": extents.x, "y": extents.y,
                                  "w": extents.width, "h": extents.height}), flush=True)
                sys.exit(0)
    except Exception:  # the tree changes under the walk: look again
        pass
    time.sleep(0.2)
print(json.dumps({"found": False}), flush=True)
sys.exit(1)
