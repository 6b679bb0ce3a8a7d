"""An assistive-technology client that reads the text fields of the program named on the command
line, once: it finds the application through the AT-SPI registry, walks application -> frame ->
every entry, and prints one JSON line per entry with its name, text, caret and selections
(character offsets), then {"step": "done"}. Waits up to the deadline (third argument, seconds)
for an entry named by the second argument to show; exit code 0 when it did. With a fourth
argument it presses the push button of that name instead (its default action), waiting for it
up to the deadline; exit code 0 when it was pressed."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME = sys.argv[1]
WANTED = sys.argv[2]
DEADLINE = time.monotonic() + float(sys.argv[3] if len(sys.argv) > 3 else 20)
PRESS = sys.argv[4] if len(sys.argv) > 4 else None


entries = atspi_support.entries


def describe(entry):
    text = entry.queryText()
    selections = [list(text.getSelection(i)) for i in range(text.getNSelections())]
    return {"name": entry.name, "text": text.getText(0, -1), "caret": text.caretOffset, "selections": selections}


app = atspi_support.find_app(APP_NAME, DEADLINE)
if app is None:
    atspi_support.say(step="app", found=False)
    sys.exit(1)
frame = app.getChildAtIndex(0)
if PRESS is not None:
    import pyatspi
    from gi.repository import GLib

    while True:
        try:
            button = next((n for n in atspi_support.descendants(frame, [])
                           if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == PRESS), None)
            # A tree being replaced under the walk is looked at again.
            if button is not None and button.queryAction().doAction(0):
                atspi_support.say(step="pressed", name=PRESS)
                sys.exit(0)
        except GLib.GError:
            pass
        if time.monotonic() >= DEADLINE:
            atspi_support.say(step="pressed", name=PRESS, found=False)
            sys.exit(1)
        time.sleep(0.1)
while True:
    found = [describe(e) for e in entries(frame, [])]
    if any(f["name"] == WANTED for f in found) or time.monotonic() >= DEADLINE:
        break
    time.sleep(0.1)
for f in found:
    atspi_support.say(step="entry", **f)
atspi_support.say(step="done")
sys.exit(0 if any(f["name"] == WANTED for f in found) else 1)
