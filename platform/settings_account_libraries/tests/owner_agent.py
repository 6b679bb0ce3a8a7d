#!/usr/bin/python3
# A desktop authentication agent for one process: registers with polkit for the unix-process
# subject given on the command line and answers every authentication request with "yes" (it
# reports the user as authenticated, as polkit's own helper does after PAM) or by dismissing it.
# Runs as root. Arguments: pid start-time uid yes|dismiss. Prints "registered" once polkit has it.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

pid, start_time, uid, mode = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
DBusGMainLoop(set_as_default=True)
bus = dbus.SystemBus()
authority = dbus.Interface(bus.get_object("org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority"),
                           "org.freedesktop.PolicyKit1.Authority")
PATH = "/org/halvo/TestAgent"


class Agent(dbus.service.Object):
    @dbus.service.method("org.freedesktop.PolicyKit1.AuthenticationAgent", in_signature="sssa{ss}sa(sa{sv})",
                         out_signature="", async_callbacks=("done", "failed"))
    def BeginAuthentication(self, action_id, message, icon_name, details, cookie, identities, done, failed):
        sys.stderr.write("agent: asked for %s (%s)\n" % (action_id, message))
        if mode != "yes":
            failed(dbus.exceptions.DBusException("dismissed", name="org.freedesktop.PolicyKit1.Error.Cancelled"))
            return
        identity = identities[0]
        authority.AuthenticationAgentResponse2(dbus.UInt32(0), cookie, identity)
        done()

    @dbus.service.method("org.freedesktop.PolicyKit1.AuthenticationAgent", in_signature="s", out_signature="")
    def CancelAuthentication(self, cookie):
        pass


agent = Agent(bus, PATH)
subject = ("unix-process", {"pid": dbus.UInt32(pid), "start-time": dbus.UInt64(start_time), "uid": dbus.Int32(uid)})
authority.RegisterAuthenticationAgent(subject, "en_US.UTF-8", PATH)
print("registered", flush=True)
GLib.MainLoop().run()
