"""An assistive-technology client that works on the workspace window's text through AT-SPI, step
by step. Arguments: the program's name, the deadline in seconds, then steps, each one argument:

- "set:NAME=TEXT": sets the whole text of the entry (or editable text) named NAME through
  EditableText.setTextContents, then waits until a tree the window publishes later shows TEXT in
  that field; NAME "*" takes the first editable field of the window;
- "setid:PREFIX=TEXT": as "set", for the first editable field whose accessible id starts with
  PREFIX (a field whose id carries what it is bound to, as the terminal's inputs do);
- "field:ID=NAME": waits for an editable field whose accessible id is ID and whose name is NAME;
- "label:TEXT": waits for a label whose name holds TEXT;
- "press:NAME": presses the push button named NAME once the window offers it enabled (a control
  the view greys out while it is busy takes no press);
- "button:NAME": waits for a push button named NAME;
- "selected:NAME": waits for a push button named NAME that shows itself selected;
- "offscreen:NAME": waits for a push button named NAME that the window publishes as not showing
  (laid out outside the part of the window in sight), then presses it as a user's tool may, and
  prints whether the press was taken;
- "taken:RECEIPT": waits until the window's state receipt at the path RECEIPT says that it has
  carried out one request more than when the step before this one began, and that a tree
  captured after that request is out to take the next (the client stays connected meanwhile,
  as a screen reader does);
- "list": prints the names of every editable field and label the window shows now.

Each finding is printed as one JSON line; the exit code is 0 when every step succeeded, and the
client stops at the first step that did not."""

import json
import os
import sys
import time

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing"))
import atspi_support  # noqa: E402

APP_NAME = sys.argv[1]
DEADLINE = time.monotonic() + float(sys.argv[2])
STEPS = sys.argv[3:]
say = atspi_support.say

EDITABLE = (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_DOCUMENT_TEXT)


def nodes(frame):
    """Every node of the window; empty while the window replaces the tree being walked."""
    try:
        return atspi_support.descendants(frame, [])
    except GLib.GError:
        return []


def role(node):
    try:
        return node.getRole()
    except GLib.GError:
        return None


def editable(node):
    try:
        return role(node) in EDITABLE and node.getState().contains(pyatspi.STATE_EDITABLE)
    except GLib.GError:
        return False


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except (GLib.GError, NotImplementedError):
        return None


def fields(frame, name):
    if name.startswith("id:"):
        return [n for n in nodes(frame) if editable(n) and accessible_id(n).startswith(name[3:])]
    return [n for n in nodes(frame) if editable(n) and (name == "*" or n.name == name)]


def set_text(frame, name, text):
    """Sets the text and waits until a later tree shows it; whether it did."""
    delivered = False
    while time.monotonic() < DEADLINE:
        found = fields(frame, name)
        if found and not delivered:
            try:
                delivered = bool(found[0].queryEditableText().setTextContents(text))
                say(step="set", name=name, delivered=delivered)
            except (GLib.GError, NotImplementedError) as error:
                say(step="set", name=name, delivered=False, error=str(error))
        if delivered and any(text_of(n) == text for n in fields(frame, name)):
            return True
        time.sleep(0.2)
    say(step="set", name=name, found=bool(fields(frame, name)),
        fields=[(n.name, text_of(n)) for n in nodes(frame) if editable(n)],
        labels=[n.name for n in nodes(frame) if role(n) == pyatspi.ROLE_LABEL][:40])
    return False


def accessible_id(node):
    try:
        return node.accessibleId or ""
    except GLib.GError:
        return ""


def wait_field(frame, identity, name):
    """Whether an editable field with that id and name shows before the deadline."""
    while time.monotonic() < DEADLINE:
        if any(editable(n) and accessible_id(n) == identity and n.name == name for n in nodes(frame)):
            return True
        time.sleep(0.2)
    return False


def wait_label(frame, text):
    while time.monotonic() < DEADLINE:
        for n in nodes(frame):
            if role(n) == pyatspi.ROLE_LABEL and text in (n.name or ""):
                return n.name
        time.sleep(0.2)
    return None


def has_state(node, state):
    try:
        return node.getState().contains(state)
    except GLib.GError:
        return False


def press(frame, name):
    while time.monotonic() < DEADLINE:
        for n in nodes(frame):
            if role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name == name and has_state(n, pyatspi.STATE_ENABLED):
                try:
                    return bool(n.queryAction().doAction(0))
                except GLib.GError:
                    break
        time.sleep(0.2)
    return False


def wait_button(frame, name):
    while time.monotonic() < DEADLINE:
        if any(role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name == name for n in nodes(frame)):
            return True
        time.sleep(0.2)
    return False


def press_offscreen(frame, name):
    """Presses a button published as not showing; None when none showed before the deadline."""
    while time.monotonic() < DEADLINE:
        for n in nodes(frame):
            if role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name == name and not has_state(n, pyatspi.STATE_SHOWING):
                try:
                    return bool(n.queryAction().doAction(0))
                except GLib.GError:
                    break
        time.sleep(0.2)
    return None


def admission(path):
    """(requests carried out, whether the tree the next request is taken against is out)."""
    try:
        with open(path) as f:
            a11y = json.load(f).get("accessibility") or {}
    except (OSError, ValueError):
        return None
    delivered = (a11y.get("mailbox") or {}).get("delivered", 0)
    return delivered, a11y.get("status") == "ready" and a11y.get("semantic_action_pending") is False


def wait_taken(path, before):
    while time.monotonic() < DEADLINE:
        now = admission(path)
        if now and before is not None and now[0] > before and now[1]:
            return True
        time.sleep(0.1)
    return False


def wait_selected(frame, name):
    while time.monotonic() < DEADLINE:
        if any(role(n) == pyatspi.ROLE_PUSH_BUTTON and n.name == name and has_state(n, pyatspi.STATE_SELECTED)
               for n in nodes(frame)):
            return True
        time.sleep(0.2)
    return False


app = atspi_support.find_app(APP_NAME, DEADLINE)
if app is None:
    say(step="app", found=False)
    sys.exit(1)
frame = app.getChildAtIndex(0)
say(step="app", found=True)

delivered_before = None
for step in STEPS:
    kind, _, rest = step.partition(":")
    if kind != "taken":
        for arg in STEPS:
            if arg.startswith("taken:"):
                now = admission(arg.partition(":")[2])
                delivered_before = now[0] if now else None
                break
    if kind in ("set", "setid"):
        name, _, text = rest.partition("=")
        if kind == "setid":
            name = "id:" + name
        ok = set_text(frame, name, text)
        say(step="after", name=name, text=text, shown=ok)
    elif kind == "field":
        identity, _, name = rest.partition("=")
        ok = wait_field(frame, identity, name)
        say(step="field", id=identity, name=name, seen=ok,
            fields=None if ok else [(accessible_id(n), n.name) for n in nodes(frame) if editable(n)])
    elif kind == "label":
        seen = wait_label(frame, rest)
        ok = seen is not None
        if ok:
            say(step="label", text=rest, seen=seen)
        else:
            all_nodes = nodes(frame)
            say(step="label", text=rest, seen=None,
                labels=[n.name for n in all_nodes if role(n) == pyatspi.ROLE_LABEL][:60],
                buttons=[n.name for n in all_nodes if role(n) == pyatspi.ROLE_PUSH_BUTTON][:60])
    elif kind == "press":
        ok = press(frame, rest)
        say(step="press", name=rest, pressed=ok)
    elif kind == "offscreen":
        taken = press_offscreen(frame, rest)
        ok = taken is not None
        say(step="offscreen", name=rest, seen=ok, taken=taken,
            buttons=None if ok else [(n.name, has_state(n, pyatspi.STATE_SHOWING)) for n in nodes(frame)
                                     if role(n) == pyatspi.ROLE_PUSH_BUTTON][:60])
    elif kind == "button":
        ok = wait_button(frame, rest)
        say(step="button", name=rest, seen=ok)
    elif kind == "selected":
        ok = wait_selected(frame, rest)
        say(step="selected", name=rest, seen=ok)
    elif kind == "taken":
        ok = wait_taken(rest, delivered_before)
        say(step="taken", before=delivered_before, now=admission(rest), taken=ok)
    elif kind == "list":
        all_nodes = nodes(frame)
        say(step="list", fields=[(n.name, text_of(n)) for n in all_nodes if editable(n)],
            labels=[n.name for n in all_nodes if role(n) == pyatspi.ROLE_LABEL][:60],
            buttons=[n.name for n in all_nodes if role(n) == pyatspi.ROLE_PUSH_BUTTON][:60])
        ok = True
    else:
        say(step=step, known=False)
        sys.exit(2)
    if not ok:
        sys.exit(1)
sys.exit(0)
