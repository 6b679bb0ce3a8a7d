"""An assistive-technology client for the tests: it finds the application named on the command
line through the AT-SPI registry, walks application -> frame -> entry, button, tab and grid, reads the
entry's text, presses the button through its default action and waits for the focus event that
follows. Each finding is printed as one JSON line; the exit code is 0 when the walk finished."""

import json
import os
import sys
import time

import pyatspi
from gi.repository import GLib

# The shared helpers live in testing/, beside the other test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME = sys.argv[1]
DEADLINE = time.monotonic() + float(sys.argv[2] if len(sys.argv) > 2 else 30)


say = atspi_support.say


def find_app():
    return atspi_support.find_app(APP_NAME, DEADLINE, pause=0.05)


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
on_screen = entry.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
frame_on_screen = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
offset = [on_screen.x - extents.x, on_screen.y - extents.y]
frame_at = [frame_on_screen.x, frame_on_screen.y]
# Screen coordinates are window coordinates moved by the window's place on the screen.
say(step="screen", consistent=offset == frame_at, placed=frame_at != [0, 0], frame=frame_at)
say(step="entry", name=entry.name, text=text.getText(0, -1), characters=text.characterCount,
    caret=text.caretOffset, editable=states.contains(pyatspi.STATE_EDITABLE),
    focused=states.contains(pyatspi.STATE_FOCUSED), width=extents.width, height=extents.height,
    index=entry.getIndexInParent())
notes = None
for i in range(frame.childCount):
    child = frame.getChildAtIndex(i)
    if child.getRole() == pyatspi.ROLE_ENTRY and child.getState().contains(pyatspi.STATE_MULTI_LINE):
        notes = child
if notes is not None:
    notes_text = notes.queryText()
    say(step="notes", text=notes_text.getText(0, -1), characters=notes_text.characterCount,
        caret=notes_text.caretOffset, multi_line=True)
tab = by_role(frame, pyatspi.ROLE_PAGE_TAB)
grid = by_role(frame, pyatspi.ROLE_TABLE)
if tab is None or grid is None:
    say(step="children", tab=tab is not None, grid=grid is not None)
    sys.exit(1)
tab_states = tab.getState()
say(step="tab", role=tab.getRoleName(), name=tab.name, selected=tab_states.contains(pyatspi.STATE_SELECTED),
    selectable=tab_states.contains(pyatspi.STATE_SELECTABLE))
grid_action = grid.queryAction()
say(step="grid", role=grid.getRoleName(), name=grid.name,
    actions=[grid_action.getName(i) for i in range(grid_action.nActions)], text=grid.queryText().getText(0, -1))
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
PRESSED = "presse\u0301\U0001F44D\U0001F3FD"
wait_for_text(text, PRESSED)
say(step="after", text=text.getText(0, -1), focused=entry.getState().contains(pyatspi.STATE_FOCUSED))

# Offsets count code points; the field's characters are grapheme clusters: "e" with its accent
# and the thumb with its skin tone are one character each.
say(step="unicode", characters=text.characterCount, caret=text.caretOffset, slice=text.getText(5, 7))
text.setCaretOffset(6)  # inside the accented "e": the field rounds down to its start
while time.monotonic() < DEADLINE and text.caretOffset != 5:
    time.sleep(0.05)
at = text.getTextAtOffset(6, pyatspi.TEXT_BOUNDARY_CHAR)
say(step="caret", caret=text.caretOffset, at=[at[0], at[1], at[2]])

# A node with a number serves the Value interface; setting it asks the application.
gauge = by_role(frame, pyatspi.ROLE_LABEL).queryValue()
before = gauge.currentValue
gauge.currentValue = 0.75
while time.monotonic() < DEADLINE and gauge.currentValue != 0.75:
    time.sleep(0.05)
say(step="value", before=before, after=gauge.currentValue)

# With the new value the field took right-to-left text, and reads it.
wait_for_text(text, "\u05e9\u05dc\u05d5\u05dd")
say(step="rtl", text=text.getText(0, -1), characters=text.characterCount)

# The cache interface, read directly over D-Bus as the registry and screen readers do.
import dbus

session = dbus.SessionBus()
status = session.get_object("org.a11y.Bus", "/org/a11y/bus")
a11y = dbus.bus.BusConnection(status.GetAddress(dbus_interface="org.a11y.Bus"))
registry = a11y.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")


def listed():
    names = []
    for name, path in registry.GetChildren(dbus_interface="org.a11y.atspi.Accessible"):
        try:
            props = a11y.get_object(name, path)
            label = props.Get("org.a11y.atspi.Accessible", "Name", dbus_interface="org.freedesktop.DBus.Properties")
        except dbus.DBusException:  # an application that is leaving the bus
            continue
        if label == APP_NAME:
            names.append(str(name))
    return names


ours = listed()
items = a11y.get_object(ours[0], "/org/a11y/atspi/cache").GetItems(dbus_interface="org.a11y.atspi.Cache")
say(step="cache", items=[[str(i[6]), int(i[7]), int(i[4]), str(i[2][1]).rsplit("/", 1)[-1] != ""] for i in items])

# Switching accessibility off takes the application off the registry.
status.Set("org.a11y.Status", "IsEnabled", dbus.Boolean(False), dbus_interface="org.freedesktop.DBus.Properties")
while time.monotonic() < DEADLINE and listed():
    time.sleep(0.05)
say(step="switched-off", listed=len(listed()))
status.Set("org.a11y.Status", "IsEnabled", dbus.Boolean(True), dbus_interface="org.freedesktop.DBus.Properties")
while time.monotonic() < DEADLINE and not listed():
    time.sleep(0.05)
again = listed()
frame_name = ""
if again:
    root = a11y.get_object(again[0], "/org/a11y/atspi/accessible/root")
    child = root.GetChildAtIndex(0, dbus_interface="org.a11y.atspi.Accessible")
    frame_name = str(a11y.get_object(child[0], child[1]).Get(
        "org.a11y.atspi.Accessible", "Name", dbus_interface="org.freedesktop.DBus.Properties"))
say(step="switched-on", listed=len(again), frame=frame_name)
sys.exit(0 if focused else 1)
