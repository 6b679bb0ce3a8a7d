"""An assistive-technology client of the workspace window: it finds the program named on the
command line through the AT-SPI registry, walks application -> frame -> the composer entry named
by the second argument, reads its text, sets a new text through the EditableText interface and
waits until the republished tree shows it. Each finding is printed as one JSON line; the exit
code is 0 when the walk finished."""

import json
import os
import sys
import time

from gi.repository import GLib

import pyatspi

# The shared helpers live in testing/, beside the other test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME = sys.argv[1]
ENTRY_NAME = sys.argv[2]
DEADLINE = time.monotonic() + float(sys.argv[3] if len(sys.argv) > 3 else 30)
TYPED = "from assistive technology"


say = atspi_support.say


def find_app():
    return atspi_support.find_app(APP_NAME, DEADLINE)


entries = atspi_support.entries


def find_entry(frame):
    while time.monotonic() < DEADLINE:
        for entry in entries(frame, []):
            if entry.name == ENTRY_NAME:
                return entry
        time.sleep(0.1)
    return None


app = find_app()
if app is None:
    desktop = pyatspi.Registry.getDesktop(0)
    seen = []
    for i in range(desktop.childCount):
        other = desktop.getChildAtIndex(i)
        seen.append(None if other is None else [other.name, other.childCount])
    say(step="app", found=False, seen=seen)
    sys.exit(1)
say(step="app", found=True, role=app.getRoleName())
frame = app.getChildAtIndex(0)
say(step="frame", role=frame.getRoleName(), name=frame.name, description=frame.description)
entry = find_entry(frame)
if entry is None:
    say(step="entry", found=False, names=[e.name for e in entries(frame, [])])
    sys.exit(1)
text = entry.queryText()
say(step="entry", found=True, name=entry.name, text=text.getText(0, -1),
    editable=entry.getState().contains(pyatspi.STATE_EDITABLE))
done = entry.queryEditableText().setTextContents(TYPED)
say(step="set", done=bool(done))
# The window answers on its next accessibility step and publishes a new tree; the entry of the
# new tree is looked up again, as a screen reader would after the change.
while time.monotonic() < DEADLINE:
    entry = find_entry(frame)
    if entry is not None and entry.queryText().getText(0, -1) == TYPED:
        break
    time.sleep(0.1)
say(step="after", text=entry.queryText().getText(0, -1) if entry is not None else None)
typed = entry is not None and entry.queryText().getText(0, -1) == TYPED


def buttons(node, found):
    for child in atspi_support.children(node):
        if atspi_support.role_of(child) == pyatspi.ROLE_PUSH_BUTTON:
            found.append(child)
        buttons(child, found)
    return found


def find_button(name):
    while time.monotonic() < DEADLINE:
        for button in buttons(frame, []):
            try:
                if button.name == name:
                    return button
            except GLib.GError:
                continue
        time.sleep(0.1)
    return None


# The bar's tray button opens the mode's workspace; its window controls then appear.
tray = find_button("Open Search tray")
pressed = tray is not None and bool(tray.queryAction().doAction(0))
say(step="tray", found=tray is not None, pressed=pressed)
close = find_button("Close workspace") if pressed else None
say(step="opened", close_control=close is not None)
sys.exit(0 if typed and close is not None else 1)
