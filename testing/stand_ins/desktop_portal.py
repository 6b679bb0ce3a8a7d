#!/usr/bin/python3
"""Stands in for the desktop portal (org.freedesktop.portal.Desktop) on a private session bus.

It answers from the JSON file named as its first argument:
  {"interfaces": ["Settings", "OpenURI", "FileChooser"],      # the ones it implements
   "settings": {"<namespace>": {"<key>": ["u", 1]}},          # D-Bus type and value
   "responses": {"OpenFile": {"code": 0, "uris": ["file:///a"]}, "OpenURI": {"code": 1}}}
Methods of interfaces not listed fail with UnknownMethod, as a portal without that back end
does. Every call is appended as one JSON line to "calls.jsonl" beside the answers file. The
method org.halvo.PortalStandIn.ChangeSetting(s, s, v) changes a setting and emits
SettingChanged.

GlobalShortcuts (listed as "GlobalShortcuts"): CreateSession and BindShortcuts answer through
Request.Response with "responses" {"CreateSession": {"code": 1}} to decline or {"silent": true}
to never answer; "bind_only": ["halvo-eye"] binds only those identifiers. The host registry's
Register exists only when "Registry" is listed. org.halvo.PortalStandIn.Activate(s) emits
Activated for the last session.
"""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

SETTINGS = "org.freedesktop.portal.Settings"
OPEN_URI = "org.freedesktop.portal.OpenURI"
FILE_CHOOSER = "org.freedesktop.portal.FileChooser"
REQUEST = "org.freedesktop.portal.Request"
CONTROL = "org.halvo.PortalStandIn"
UNKNOWN_METHOD = "org.freedesktop.DBus.Error.UnknownMethod"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REGISTRY = "org.freedesktop.host.portal.Registry"

answers_path = sys.argv[1]
with open(answers_path) as f:
    answers = json.load(f)
calls_path = os.path.join(os.path.dirname(answers_path), "calls.jsonl")


def plain(value):
    if isinstance(value, (dbus.Array, list, tuple)):
        if getattr(value, "signature", None) == "y":
            return [int(v) for v in value]
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, dbus.types.UnixFd):
        return "fd"
    if isinstance(value, (int, float)):
        return int(value) if not isinstance(value, float) else value
    return str(value)


def log(method, *args):
    with open(calls_path, "a") as f:
        f.write(json.dumps({"method": method, "args": [plain(a) for a in args]}) + "\n")


def typed(kind, value):
    return {"u": dbus.UInt32, "i": dbus.Int32, "s": dbus.String, "b": dbus.Boolean}[kind](value)


class Unknown(dbus.DBusException):
    _dbus_error_name = UNKNOWN_METHOD


class NotFound(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.portal.Error.NotFound"


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, code, results):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus

    def require(self, interface):
        if interface not in answers.get("interfaces", []):
            raise Unknown("No such interface")

    def answer(self, sender, options, method):
        self.require({"OpenURI": "OpenURI", "OpenDirectory": "OpenURI", "OpenFile": "FileChooser",
                      "SaveFile": "FileChooser"}[method])
        token = str(options.get("handle_token", "t"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        response = answers.get("responses", {}).get(method, {"code": 0})
        results = dbus.Dictionary({}, signature="sv")
        if "uris" in response:
            results["uris"] = dbus.Array(response["uris"], signature="s")

        def emit():
            request = Request(self.bus, path)
            request.Response(dbus.UInt32(response.get("code", 0)), results)
            request.remove_from_connection()
            return False

        GLib.idle_add(emit)
        return dbus.ObjectPath(path)

    def respond(self, sender, token, method, results):
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        response = answers.get("responses", {}).get(method, {"code": 0})
        if response.get("silent"):
            return dbus.ObjectPath(path)

        def emit():
            request = Request(self.bus, path)
            request.Response(dbus.UInt32(response.get("code", 0)), results)
            request.remove_from_connection()
            return False

        GLib.idle_add(emit)
        return dbus.ObjectPath(path)

    @dbus.service.method(REGISTRY, in_signature="sa{sv}")
    def Register(self, app_id, options):
        self.require("Registry")
        log("Register", app_id, options)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.require("GlobalShortcuts")
        log("CreateSession", options)
        session = dbus.ObjectPath("/org/freedesktop/portal/desktop/session/%s/%s" % (
            sender[1:].replace(".", "_"), str(options.get("session_handle_token", "s"))))
        self.session = session
        log("Session", session)
        results = dbus.Dictionary({"session_handle": session}, signature="sv")
        return self.respond(sender, str(options.get("handle_token", "t")), "CreateSession", results)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        self.require("GlobalShortcuts")
        log("BindShortcuts", session, shortcuts, parent, options)
        only = answers.get("bind_only")
        bound = [(str(i), dbus.Dictionary({"description": d.get("description", "")}, signature="sv"))
                 for i, d in shortcuts if only is None or str(i) in only]
        results = dbus.Dictionary({"shortcuts": dbus.Array(bound, signature="(sa{sv})")}, signature="sv")
        return self.respond(sender, str(options.get("handle_token", "t")), "BindShortcuts", results)

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass

    @dbus.service.method(CONTROL, in_signature="s")
    def Activate(self, shortcut):
        self.Activated(self.session, shortcut, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        self.require("Settings")
        log("Read", namespace, key)
        entry = answers.get("settings", {}).get(namespace, {}).get(key)
        if entry is None:
            raise NotFound("Requested setting not found")
        return typed(*entry)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    @dbus.service.method(CONTROL, in_signature="ssv")
    def ChangeSetting(self, namespace, key, value):
        self.SettingChanged(namespace, key, value)

    @dbus.service.method(OPEN_URI, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenURI(self, parent, uri, options, sender=None):
        log("OpenURI", parent, uri, options)
        return self.answer(sender, options, "OpenURI")

    @dbus.service.method(OPEN_URI, in_signature="sha{sv}", out_signature="o", sender_keyword="sender")
    def OpenDirectory(self, parent, fd, options, sender=None):
        log("OpenDirectory", parent, fd, options)
        return self.answer(sender, options, "OpenDirectory")

    @dbus.service.method(FILE_CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def OpenFile(self, parent, title, options, sender=None):
        log("OpenFile", parent, title, options)
        return self.answer(sender, options, "OpenFile")

    @dbus.service.method(FILE_CHOOSER, in_signature="ssa{sv}", out_signature="o", sender_keyword="sender")
    def SaveFile(self, parent, title, options, sender=None):
        log("SaveFile", parent, title, options)
        return self.answer(sender, options, "SaveFile")


DBusGMainLoop(set_as_default=True)
session = dbus.SessionBus()
portal = Portal(session)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", session)
GLib.MainLoop().run()
