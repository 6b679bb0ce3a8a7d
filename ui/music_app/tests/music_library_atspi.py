"""An assistive-technology client that pages the Music window's library: it opens the preferences,
presses their Spotify connection row and continues in the connection view, then opens the library
and presses "Load more playlists" until the control is gone, opens the first playlist and presses
"Load more tracks" until that control is gone too. Each finding is printed as one JSON line; the
exit code is 0 when every step held."""

import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME = sys.argv[1]
DEADLINE = time.monotonic() + float(sys.argv[2] if len(sys.argv) > 2 else 60)
WINDOW = sys.argv[3] if len(sys.argv) > 3 else None  # the X window, for the mouse wheel
say = atspi_support.say


def walk(node, found):
    return atspi_support.descendants(node, found)


def nodes(frame):
    """(identity, name, usable) of every node of the current tree; empty while it is replaced."""
    try:
        return [(n.accessibleId or "", n.name or "", n.getState().contains(pyatspi.STATE_SENSITIVE))
                for n in walk(frame, [])]
    except Exception:
        return []


def node(frame, identity, usable=False):
    """The node `identity`; with `usable`, only while it is enabled and on screen."""
    try:
        for n in walk(frame, []):
            if n.accessibleId != identity:
                continue
            state = n.getState()
            if not usable or (state.contains(pyatspi.STATE_SENSITIVE) and state.contains(pyatspi.STATE_SHOWING)):
                return n
    except Exception:
        pass
    return None


def scroll_down():
    """Turns the mouse wheel over the middle of the window, as a reader of a long list does."""
    if WINDOW is not None:
        subprocess.run(["xdotool", "mousemove", "--window", WINDOW, "200", "300", "click", "--repeat", "10", "5"],
                       check=False, capture_output=True)


def on_screen(frame, identity):
    """Waits until `identity` is usable, scrolling down while it is below the visible rows."""
    def test():
        if node(frame, identity, usable=True):
            return True
        found = node(frame, identity)
        if found is not None:
            try:
                if not found.getState().contains(pyatspi.STATE_SHOWING):
                    scroll_down()
            except Exception:
                pass
        return None
    return wait(test)


def wait(test):
    while time.monotonic() < DEADLINE:
        found = test()
        if found:
            return found
        time.sleep(0.1)
    return None


def press(frame, identity):
    found = wait(lambda: node(frame, identity, usable=True))
    try:
        return found is not None and bool(found.queryAction().doAction(0))
    except Exception:
        return False


def count(frame, prefix):
    return sum(1 for identity, _, _ in nodes(frame) if identity.startswith(prefix))


def settled(frame, more):
    """The page asked for has come: the control is gone, or usable again once it was not."""
    busy_by = time.monotonic() + 2
    while time.monotonic() < busy_by and node(frame, more, usable=True) is not None:
        time.sleep(0.05)
    return wait(lambda: node(frame, more) is None or node(frame, more, usable=True) is not None)


def page_to_end(frame, more, prefix, step, every_row=True):
    """Presses `more` while it is drawn; each press must add rows under `prefix`. A list that
    builds only the rows in sight (`every_row` false) shows the same rows: its press must settle."""
    presses = 0
    while True:
        shown = wait(lambda: count(frame, prefix)) or 0
        if node(frame, more) is None:
            break
        if presses >= 10 or not on_screen(frame, more) or not press(frame, more):
            say(step=step, pressed=False, presses=presses)
            return None
        presses += 1
        grew = wait(lambda: count(frame, prefix) > shown) if every_row else settled(frame, more)
        if not grew:
            say(step=step, grew=False, presses=presses, rows=shown)
            return None
    rows = count(frame, prefix)
    if every_row:
        say(step=step, presses=presses, rows=rows)
    else:
        say(step=step, presses=presses)
    return rows


app = atspi_support.find_app(APP_NAME, DEADLINE)
if app is None:
    say(step="app", found=False)
    sys.exit(1)
frame = app.getChildAtIndex(0)
ok = True

# The preferences' connection row opens the connection view, whose Continue signs in.
opened = press(frame, "music.header.appearance")
row = wait(lambda: node(frame, "music.preferences.connections"))
say(step="preferences", opened=opened, row=row.name if row is not None else None)
continued = row is not None and press(frame, "music.preferences.connections") and press(frame, "music.connection.connect")
closed = continued and wait(lambda: node(frame, "music.appearance.done") and not node(frame, "music.connection")) is not None
say(step="connect", continued=continued, closed=closed)
ok = ok and closed

# The library, paged to its end; then the first playlist's tracks, paged to their end.
library = press(frame, "music.appearance.done") and press(frame, "music.header.library")
say(step="library", opened=library)
playlists = page_to_end(frame, "music.playlists.more", "music.playlist.", "playlists") if library else None
last = node(frame, "music.playlist.119")
say(step="last playlist", name=last.name if last is not None else None, beyond=node(frame, "music.playlist.120") is not None)
tracks = page_to_end(frame, "music.tracks.more", "music.track.", "tracks", every_row=False) if press(frame, "music.playlist.0") else None
ok = ok and playlists is not None and tracks is not None
sys.exit(0 if ok else 1)
