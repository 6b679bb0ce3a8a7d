"""An assistive-technology client that presses one panel control of the workspace window and
waits for the control's effect in the tree the window publishes next. Arguments: the program's
name, the case ("finder", "settings", "system", "music" or "chat"), the deadline in seconds and the control's name.

- finder: opens the Search workspace from the bar's tray button, turns it to browsing the
  current folder ("Browse current folder"), then presses the Finder row named by the fourth
  argument; the row must become the selected one.
- settings: presses the rail group named by the fourth argument; the group must become the
  selected one.
- system: presses the System surface tab named by the fourth argument; the tab must become the
  selected one; then asks the "Heatmap" tab for the focus, which a later tree must show it has.
- music: when the player is not shown yet, opens the bar's music launcher from its tray button,
  finds its rows and presses "Open player"; then presses the player menu; the menu's entries must
  appear.
- chat: presses the compact chat bar's "Send message" with nothing typed; its refusal, named by
  the fourth argument, must appear as a line below the bar, and "Set up Chat" must be offered.

Each finding is printed as one JSON line; the exit code is 0 when the effect was seen."""

import os
import sys
import time

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME = sys.argv[1]
CASE = sys.argv[2]
DEADLINE = time.monotonic() + float(sys.argv[3])
NAME = sys.argv[4] if len(sys.argv) > 4 else ""
say = atspi_support.say


def buttons(node):
    """The push buttons below `node`; none while the window replaces the tree being walked (its
    nodes then vanish under the walk), so that the caller looks again."""
    try:
        return [(n, n.name) for n in atspi_support.descendants(node, []) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
    except GLib.GError:
        return []


def find_button(frame, match, until=None):
    """The first push button whose name `match` accepts, looked for in each newly published tree
    until `until` (the deadline when none)."""
    until = DEADLINE if until is None else until
    while True:
        for button, name in buttons(frame):
            if match(name):
                return button
        if time.monotonic() >= until:
            return None
        time.sleep(0.1)


def selected(button):
    try:
        return button.getState().contains(pyatspi.STATE_SELECTED)
    except GLib.GError:
        return False


def press(frame, match, until=None):
    """Presses the push button `match` accepts, found again in the newer tree when the one found
    vanished before the press; whether a press was delivered."""
    until = DEADLINE if until is None else until
    while True:
        button = find_button(frame, match, until)
        if button is None:
            return False
        try:
            return bool(button.queryAction().doAction(0))
        except GLib.GError:
            if time.monotonic() >= until:
                return False


def wait_selected(frame, name):
    """Whether the button `name` of a later tree is selected before the deadline."""
    while time.monotonic() < DEADLINE:
        button = find_button(frame, lambda n: n == name, time.monotonic() + 1)
        if button is not None and selected(button):
            return True
        time.sleep(0.1)
    return False


def wait_focused(frame, name):
    """Asks the button `name` for the focus, as a screen reader's focus request does, and whether
    a later tree shows it focused before the deadline."""
    asked = False
    while time.monotonic() < DEADLINE:
        button = find_button(frame, lambda n: n == name, time.monotonic() + 1)
        try:
            if button is not None and not asked:
                asked = bool(button.queryComponent().grabFocus())
            if button is not None and button.getState().contains(pyatspi.STATE_FOCUSED):
                return True
        except GLib.GError:
            pass
        time.sleep(0.1)
    return False


def open_tray(frame, title):
    pressed = press(frame, lambda n: n.startswith("Open " + title + " tray"), time.monotonic() + 10)
    say(step="tray", pressed=pressed)
    return pressed


app = atspi_support.find_app(APP_NAME, DEADLINE)
if app is None:
    say(step="app", found=False)
    sys.exit(1)
frame = app.getChildAtIndex(0)
say(step="app", found=True)

if CASE in ("finder", "settings", "system"):
    if CASE == "finder":
        if not open_tray(frame, "Search"):
            sys.exit(1)
        # The Search workspace lists the folders only while Search is limited to one.
        browsing = press(frame, lambda n: n == "Browse current folder", time.monotonic() + 10)
        say(step="browse", pressed=browsing)
        if not browsing:
            say(step="buttons", names=[name for _, name in buttons(frame)])
            sys.exit(1)
    control = find_button(frame, lambda n: n == NAME)
    say(step="control", found=control is not None, selected=control is not None and selected(control))
    if control is None:
        say(step="buttons", names=[name for _, name in buttons(frame)])
        sys.exit(1)
    say(step="press", pressed=press(frame, lambda n: n == NAME))
    done = wait_selected(frame, NAME)
    say(step="after", selected=done)
    if done and CASE == "system":
        done = wait_focused(frame, "Heatmap")
        say(step="focus", focused=done)
    sys.exit(0 if done else 1)

if CASE == "music":
    menu = find_button(frame, lambda n: n == "Music player menu", time.monotonic() + 5)
    if menu is None and open_tray(frame, "Music"):
        # The bar's tray is the music launcher: its rows, and its "Open player" shows the player.
        rows = {name: find_button(frame, lambda n, name=name: n == name, time.monotonic() + 10) is not None
                for name in ("Recently played", "Open player", "Settings")}
        say(step="launcher", rows=rows)
        if press(frame, lambda n: n == "Open player"):
            menu = find_button(frame, lambda n: n == "Music player menu")
    say(step="menu", found=menu is not None,
        appearance=find_button(frame, lambda n: n == "Appearance", time.monotonic()) is not None)
    if menu is None:
        say(step="buttons", names=[name for _, name in buttons(frame)])
        sys.exit(1)
    say(step="press", pressed=press(frame, lambda n: n == "Music player menu"))
    entry = find_button(frame, lambda n: n == "Appearance")
    say(step="after", appearance=entry is not None)
    sys.exit(0 if entry is not None else 1)

if CASE == "chat":
    # The compact chat bar: its send button, whose refusal shows as a notice line below the bar.
    send = find_button(frame, lambda n: n == "Send message")
    say(step="send", found=send is not None,
        expand=find_button(frame, lambda n: n == "Expand Messenger", time.monotonic()) is not None)
    if send is None:
        say(step="buttons", names=[name for _, name in buttons(frame)])
        sys.exit(1)
    say(step="setup", found=find_button(frame, lambda n: n == "Set up Chat", time.monotonic() + 5) is not None)
    say(step="press", pressed=press(frame, lambda n: n == "Send message"))
    notice = None
    while notice is None and time.monotonic() < DEADLINE:
        try:
            names = [n.name for n in atspi_support.descendants(frame, []) if n.getRole() == pyatspi.ROLE_LABEL]
        except GLib.GError:
            names = []
        # Pressed through assistive technology, the refusal comes back as the window's notice.
        notice = next((name for name in names if name.endswith(NAME)), None)
        if notice is None:
            time.sleep(0.1)
    say(step="after", notice=notice)
    if notice is None:
        say(step="labels", names=names)
    sys.exit(0 if notice is not None else 1)

say(step="case", known=False)
sys.exit(2)
