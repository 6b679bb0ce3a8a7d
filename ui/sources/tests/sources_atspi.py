"""An assistive-technology client for the Sources window test. It finds the program named first
on the command line through the AT-SPI registry and, waiting until the deadline (last argument):

    sources_atspi.py APP find ID TEXT SECONDS   -> the accessible whose id is ID once its name holds
                                                   TEXT: {"id", "name", "enabled", "selected"}
    sources_atspi.py APP prefix P TEXT SECONDS  -> every accessible whose id starts with P, once one
                                                   of their names holds TEXT (TEXT may be empty)
    sources_atspi.py APP press ID SECONDS       -> runs the first action of the enabled push button
                                                   whose id is ID, as a screen reader's press does
    sources_atspi.py APP press-dimmed ID SECONDS -> the same for the push button drawn disabled

One JSON line is printed; the exit code is 0 when what was asked for was found."""

import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME, COMMAND, KEY = sys.argv[1], sys.argv[2], sys.argv[3]
PRESS = COMMAND in ("press", "press-dimmed")
TEXT = sys.argv[4] if not PRESS else ""
DEADLINE = time.monotonic() + float(sys.argv[-1])


def walk(node, found, depth=0):
    if depth > 64:
        return found
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        found.append(child)
        walk(child, found, depth + 1)
    return found


def described(node):
    states = node.getState()
    return {"id": node.accessibleId, "name": node.name or "",
            "enabled": states.contains(pyatspi.STATE_ENABLED),
            "selected": states.contains(pyatspi.STATE_SELECTED)}


last = []
while time.monotonic() < DEADLINE:
    try:
        app = atspi_support.find_app(APP_NAME)
        nodes = walk(app, []) if app is not None else []
        if PRESS:
            for node in nodes:
                if node.accessibleId == KEY and node.getRole() == pyatspi.ROLE_PUSH_BUTTON:
                    if described(node)["enabled"] == (COMMAND == "press"):
                        atspi_support.say(pressed=bool(node.queryAction().doAction(0)), **described(node))
                        sys.exit(0)
        else:
            exact = COMMAND == "find"
            chosen = [described(n) for n in nodes
                      if (n.accessibleId == KEY if exact else (n.accessibleId or "").startswith(KEY))]
            last = chosen
            if any(TEXT in c["name"] for c in chosen):
                atspi_support.say(found=chosen[0] if exact else chosen)
                sys.exit(0)
    except Exception:  # the tree changes under the walk: look again
        pass
    time.sleep(0.2)
atspi_support.say(found=False, last=last)
sys.exit(1)
