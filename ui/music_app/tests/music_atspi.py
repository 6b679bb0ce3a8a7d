"""An assistive-technology client of the Music window: it finds the program named on the command
line through the AT-SPI registry, presses the play button, sets the volume through the Value
interface, opens the search with the header button and types a query into the search field
through EditableText, waiting each time until the republished tree shows the result. Each
finding is printed as one JSON line; the exit code is 0 when every step held."""

import json
import os
import sys
import time

import pyatspi

# The shared helpers live in testing/, beside the other test support.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME = sys.argv[1]
DEADLINE = time.monotonic() + float(sys.argv[2] if len(sys.argv) > 2 else 30)
QUERY = "Song"


say = atspi_support.say


def find_app():
    return atspi_support.find_app(APP_NAME, DEADLINE)


def walk(node, found):
    return atspi_support.descendants(node, found)


def passes(test, node):
    try:
        return test(node)
    except Exception:  # a node of a tree replaced meanwhile
        return False


def wait_for(frame, test):
    """The first node of the current tree that passes `test`, looked up again until the deadline."""
    while time.monotonic() < DEADLINE:
        try:
            for node in walk(frame, []):
                if passes(test, node):
                    return node
        except Exception:  # the tree was replaced during the walk
            pass
        time.sleep(0.1)
    return None


def names(frame):
    try:
        return [[n.name, n.getRoleName()] for n in walk(frame, []) if n.name]
    except Exception:
        return []


def named(name, role=None, usable=False):
    def test(node):
        if node.name != name or (role is not None and node.getRole() != role):
            return False
        return not usable or node.getState().contains(pyatspi.STATE_SENSITIVE)
    return test


def has_value(name):
    def test(node):
        if node.name != name:
            return False
        try:
            node.queryValue()
            return True
        except Exception:  # no Value interface
            return False
    return test


app = find_app()
if app is None:
    say(step="app", found=False)
    sys.exit(1)
frame = app.getChildAtIndex(0)
say(step="frame", role=frame.getRoleName(), name=frame.name)
ok = True

# The play button, pressed as a screen reader user would.
play = wait_for(frame, named("Play music", pyatspi.ROLE_PUSH_BUTTON, usable=True))
pressed = play is not None and bool(play.queryAction().doAction(0))
say(step="play", found=play is not None, pressed=pressed)
paused = wait_for(frame, named("Pause music", pyatspi.ROLE_PUSH_BUTTON))
say(step="playing", shown=paused is not None)
ok = ok and paused is not None

# The volume, once the player's volume is known, set through the Value interface.
volume = wait_for(frame, has_value("Music volume"))
if volume is not None:
    volume.queryValue().currentValue = 30.0
# The player confirms the new volume on its next poll, and the republished tree shows it.
shown = wait_for(frame, lambda n: has_value("Music volume")(n) and abs(n.queryValue().currentValue - 30.0) < 0.5) \
    if volume is not None else None
say(step="volume", found=volume is not None, set=shown is not None)
if volume is None:
    say(step="nodes", names=names(frame))
ok = ok and shown is not None

# The header's search button, then the query typed into the search field.
search = wait_for(frame, named("Search music", pyatspi.ROLE_PUSH_BUTTON, usable=True))
opened = search is not None and bool(search.queryAction().doAction(0))
field = wait_for(frame, named("Search songs, artists, albums", pyatspi.ROLE_ENTRY)) if opened else None
say(step="search", pressed=opened, field=field is not None)
typed = False
if field is not None:
    done = field.queryEditableText().setTextContents(QUERY)
    entry = wait_for(frame, lambda n: named("Search songs, artists, albums", pyatspi.ROLE_ENTRY)(n)
                     and n.queryText().getText(0, -1) == QUERY)
    typed = bool(done) and entry is not None
say(step="query", typed=typed)
ok = ok and typed
sys.exit(0 if ok else 1)
