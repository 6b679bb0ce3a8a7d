"""What the tests' assistive-technology clients share: a finding printed as one JSON line, the
application named on their command line found through the AT-SPI registry, and the text entries
below a node."""

import json
import time

import pyatspi


def say(**fields):
    print(json.dumps(fields), flush=True)


def find_app(name, deadline=None, pause=0.1):
    """The application `name` once it shows a window; looked for until `deadline` (a monotonic
    time), or once when there is none. None when it never came."""
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name and app.childCount > 0:
                return app
        if deadline is None or time.monotonic() >= deadline:
            return None
        time.sleep(pause)


def descendants(node, found=None):
    """Every node below `node`, in tree order."""
    found = [] if found is None else found
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        found.append(child)
        descendants(child, found)
    return found


def entries(node, found=None):
    """Every text entry below `node`, in tree order."""
    found = [] if found is None else found
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if child.getRole() == pyatspi.ROLE_ENTRY:
            found.append(child)
        entries(child, found)
    return found


def push_button_names(node, found=None):
    """The names of every push button below `node`, in tree order."""
    found = [] if found is None else found
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if child.getRole() == pyatspi.ROLE_PUSH_BUTTON:
            found.append(child.name)
        push_button_names(child, found)
    return found


def focused(node, depth=0):
    """The node below `node` that holds the keyboard focus, or None."""
    if depth > 64:
        return None
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        if child.getState().contains(pyatspi.STATE_FOCUSED):
            return child
        found = focused(child, depth + 1)
        if found is not None:
            return found
    return None


def place(node):
    """What tells one focused control from another: its name, role and place on the screen."""
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return {"name": node.name, "role": node.getRoleName(), "x": extents.x, "y": extents.y,
            "w": extents.width, "h": extents.height}
