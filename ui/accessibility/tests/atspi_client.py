"""An assistive-technology client for the tests: it finds the application named on the command
line through the AT-SPI registry, walks application -> frame -> entry and button, reads the
entry's text, presses the button through its default action and waits for the focus event that
follows. Each finding is printed as one JSON line; the exit code is 0 when the walk finished."""

import json
import sys
import time

import pyatspi
from gi.repository import GLib

APP_NAME = sys.argv[1]
DEADLINE = time.monotonic() + float(sys.argv[2] if len(sys.argv) > 2 else 30)


def say(**fields):
    print(json.dumps(fields), flush=True)


def find_app():
    while time.monotonic() < DEADLINE:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP_NAME and app.childCount > 0:
                return app
        time.sleep(0.05)
    return None


def by_role(node, role):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if child.getRole() == role:
            return child
        found = by_role(child, role)
        if found is not None:
            return found
    return None


def wait_for_text(text_iface, expected):
    while time.monotonic() < DEADLINE:
        if text_iface.getText(0, -1) == expected:
            return True
        time.sleep(0.05)
    return False


app = find_app()
if app is None:
    desktop = pyatspi.Registry.getDesktop(0)
    seen = []
    for i in range(desktop.childCount):
        other = desktop.getChildAtIndex(i)
        seen.append(None if other is None else [other.name, other.childCount])
    say(step="app", found=False, seen=seen)
    sys.exit(1)
say(step="app", found=True, role=app.getRoleName(), toolkit=app.get_toolkit_name())
frame = app.getChildAtIndex(0)
say(step="frame", role=frame.getRoleName(), name=frame.name, parent_is_app=frame.parent == app)
entry = by_role(frame, pyatspi.ROLE_ENTRY)
button = by_role(frame, pyatspi.ROLE_PUSH_BUTTON)
if entry is None or button is None:
    say(step="children", entry=entry is not None, button=button is not None)
    sys.exit(1)
text = entry.queryText()
states = entry.getState()
extents = entry.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
say(step="entry", name=entry.name, text=text.getText(0, -1), characters=text.characterCount,
    caret=text.caretOffset, editable=states.contains(pyatspi.STATE_EDITABLE),
    focused=states.contains(pyatspi.STATE_FOCUSED), width=extents.width, height=extents.height,
    index=entry.getIndexInParent())
action = button.queryAction()
say(step="button", name=button.name, actions=[action.getName(i) for i in range(action.nActions)])

events = []


def on_event(event):
    try:
        name = event.source.name
        role = event.source.getRoleName()
    except Exception:  # a source that went away
        name, role = None, None
    events.append({"type": str(event.type), "detail1": event.detail1, "name": name, "role": role})
    if event.type.startswith("object:state-changed:focused") and event.detail1 == 1 and role == "entry":
        pyatspi.Registry.stop()


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused", "object:text-changed")


def press():
    say(step="press", done=bool(action.doAction(0)))
    return False


def give_up():
    pyatspi.Registry.stop()
    return False


GLib.timeout_add(200, press)
GLib.timeout_add(int(max(DEADLINE - time.monotonic(), 1) * 1000), give_up)
pyatspi.Registry.start()
focused = [e for e in events if e["type"].startswith("object:state-changed:focused") and e["detail1"] == 1]
say(step="events", focus_on=[e["role"] for e in focused], types=sorted({e["type"] for e in events}))
say(step="after", text=text.getText(0, -1) if wait_for_text(text, "pressed") else text.getText(0, -1),
    focused=entry.getState().contains(pyatspi.STATE_FOCUSED))
sys.exit(0 if focused else 1)
