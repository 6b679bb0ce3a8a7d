"""What the tests' assistive-technology clients share: a finding printed as one JSON line, the
application named on their command line found through the AT-SPI registry, and the text entries
below a node."""

import json
import time

import pyatspi
from gi.repository import GLib


def say(**fields):
    print(json.dumps(fields), flush=True)


def find_app(name, deadline=None, pause=0.1):
    """The application `name` once it shows a window; looked for until `deadline` (a monotonic
    time), or once when there is none. None when it never came."""
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in children(desktop):
            try:
                if app.name == name and app.childCount > 0:
                    return app
            except GLib.GError:
                continue
        if deadline is None or time.monotonic() >= deadline:
            return None
        time.sleep(pause)


def children(node):
    """The children of `node` that are still there. The window's tree changes as its views do,
    so a node listed a moment ago may have gone by the time it is read ("Unknown object"): a
    walk skips it, as the tree it belonged to is no longer the window's."""
    try:
        count = node.childCount
    except GLib.GError:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except GLib.GError:
            continue
        if child is not None:
            yield child


def role_of(node):
    """The node's role, or None once it has gone."""
    try:
        return node.getRole()
    except GLib.GError:
        return None


def descendants(node, found=None):
    """Every node below `node`, in tree order."""
    found = [] if found is None else found
    for child in children(node):
        found.append(child)
        descendants(child, found)
    return found


def entries(node, found=None):
    """Every text entry below `node`, in tree order."""
    found = [] if found is None else found
    for child in children(node):
        if role_of(child) == pyatspi.ROLE_ENTRY:
            found.append(child)
        entries(child, found)
    return found


def push_button_names(node, found=None):
    """The names of every push button below `node`, in tree order."""
    found = [] if found is None else found
    for child in children(node):
        if role_of(child) == pyatspi.ROLE_PUSH_BUTTON:
            try:
                found.append(child.name)
            except GLib.GError:
                continue
        push_button_names(child, found)
    return found


def focused(node, depth=0):
    """The node below `node` that holds the keyboard focus, or None."""
    if depth > 64:
        return None
    for child in children(node):
        try:
            if child.getState().contains(pyatspi.STATE_FOCUSED):
                return child
        except GLib.GError:
            continue
        found = focused(child, depth + 1)
        if found is not None:
            return found
    return None


def place(node):
    """What tells one focused control from another: its name, role and place on the screen."""
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return {"name": node.name, "role": node.getRoleName(), "x": extents.x, "y": extents.y,
            "w": extents.width, "h": extents.height}
