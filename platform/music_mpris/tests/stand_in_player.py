#!/usr/bin/python3
# A stand-in MPRIS player on the session bus: owns the name given as the first argument,
# applies commands and property writes (unless HALVO_PLAYER_IGNORE is set) and appends every
# call to the file named by HALVO_PLAYER_LOG. HALVO_PLAYER_TRACKS names a JSON file of tracks the
# player knows ({"spotify:track:ID": {"title": ..., "artists": [...], "album": ...}}): opening one
# of them makes it the playing track.
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROPS = "org.freedesktop.DBus.Properties"
TRACK = "/org/halvo/track/1"
IGNORE = bool(os.environ.get("HALVO_PLAYER_IGNORE"))
LOG = os.environ.get("HALVO_PLAYER_LOG", "/dev/null")
TRACKS = os.environ.get("HALVO_PLAYER_TRACKS")


def log(text):
    with open(LOG, "a") as out:
        out.write(text + "\n")


class Player(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/mpris/MediaPlayer2")
        self.state = {
            "PlaybackStatus": dbus.String("Paused"),
            "LoopStatus": dbus.String("None"),
            "Position": dbus.Int64(1_000_000),
            "Volume": dbus.Double(0.5),
            "Shuffle": dbus.Boolean(False),
            "CanControl": dbus.Boolean(True),
            "CanPlay": dbus.Boolean(True),
            "CanPause": dbus.Boolean(True),
            "CanGoNext": dbus.Boolean(True),
            "CanGoPrevious": dbus.Boolean(True),
            "CanSeek": dbus.Boolean(True),
            "Metadata": dbus.Dictionary({
                "mpris:trackid": dbus.ObjectPath(TRACK),
                "mpris:length": dbus.Int64(215_000_000),
                "xesam:title": dbus.String("Song"),
                "xesam:artist": dbus.Array(["A", "B"], signature="s"),
                "xesam:album": dbus.String("Album"),
                "xesam:url": dbus.String("https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC"),
            }, signature="sv"),
        }

    def apply(self, key, value):
        if not IGNORE:
            self.state[key] = value

    @dbus.service.method(ROOT)
    def Raise(self):
        log("Raise")

    @dbus.service.method(PLAYER)
    def Play(self):
        log("Play")
        self.apply("PlaybackStatus", dbus.String("Playing"))

    @dbus.service.method(PLAYER)
    def Pause(self):
        log("Pause")
        self.apply("PlaybackStatus", dbus.String("Paused"))

    @dbus.service.method(PLAYER)
    def PlayPause(self):
        log("PlayPause")
        playing = self.state["PlaybackStatus"] == "Playing"
        self.apply("PlaybackStatus", dbus.String("Paused" if playing else "Playing"))

    @dbus.service.method(PLAYER)
    def Next(self):
        log("Next")

    @dbus.service.method(PLAYER)
    def Previous(self):
        log("Previous")

    @dbus.service.method(PLAYER, in_signature="s")
    def OpenUri(self, uri):
        log("OpenUri " + uri)
        known = {}
        if TRACKS:
            with open(TRACKS) as source:
                known = json.load(source)
        if uri in known:
            track = known[uri]
            identity = uri.rsplit(":", 1)[-1]
            self.apply("Metadata", dbus.Dictionary({
                "mpris:trackid": dbus.ObjectPath("/org/halvo/track/" + identity),
                "mpris:length": dbus.Int64(track.get("length_us", 215_000_000)),
                "xesam:title": dbus.String(track["title"]),
                "xesam:artist": dbus.Array(track["artists"], signature="s"),
                "xesam:album": dbus.String(track["album"]),
                "xesam:url": dbus.String("https://open.spotify.com/track/" + identity),
            }, signature="sv"))
            self.apply("Position", dbus.Int64(0))
        self.apply("PlaybackStatus", dbus.String("Playing"))

    @dbus.service.method(PLAYER, in_signature="ox")
    def SetPosition(self, track, position):
        log("SetPosition %s %d" % (track, position))
        self.apply("Position", dbus.Int64(position))

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.state[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        log("GetAll " + interface)
        if interface == PLAYER:
            return self.state
        return {"Identity": dbus.String("Stand-in")}

    @dbus.service.method(PROPS, in_signature="ssv")
    def Set(self, interface, name, value):
        log("Set %s %r" % (name, value))
        self.apply(name, value)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    player = Player(bus)
    name = dbus.service.BusName(sys.argv[1], bus)
    GLib.MainLoop().run()


main()
