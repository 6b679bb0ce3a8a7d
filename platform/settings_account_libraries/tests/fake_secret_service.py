#!/usr/bin/python3
# A Secret Service for what gnome-keyring will not do on demand. It speaks the encrypted
# "dh-ietf1024-sha256-aes128-cbc-pkcs7" session only and keeps one collection in memory.
# Arguments (any of): race (another writer changes the vault item just after it is first read),
# prompt=complete|dismiss|open (CreateItem answers with a prompt; "open" never completes),
# locked-item, no-default (the "default" alias names no collection), initial=<vault text>.
import os
import sys

import dbus
import dbus.service
from cryptography.hazmat.primitives import hashes, padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PRIME = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)
OTHER_TEXT = ('[{"id":"11111111-2222-4333-8444-555555555555","title":"Other app","username":"u",'
              '"password":"p"}]')
options = dict((a.split("=", 1) + [""])[:2] for a in sys.argv[1:])
DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
ITEM = COLLECTION + "/1"
PROMPT = ROOT + "/prompt/p1"
state = {"key": None, "session": ROOT + "/session/s1", "item": None, "text": None, "reads": 0, "pending": None}
if "initial" in options:
    state["item"], state["text"] = ITEM, options["initial"].encode()
PROPS = "org.freedesktop.DBus.Properties"


def encrypt(value):
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    data = padder.update(value) + padder.finalize()
    enc = Cipher(algorithms.AES(state["key"]), modes.CBC(iv)).encryptor()
    return iv, enc.update(data) + enc.finalize()


def decrypt(iv, value):
    dec = Cipher(algorithms.AES(state["key"]), modes.CBC(bytes(iv))).decryptor()
    data = dec.update(bytes(value)) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(data) + unpadder.finalize()


class Service(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Secret.Service", in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, data):
        if algorithm != "dh-ietf1024-sha256-aes128-cbc-pkcs7":
            raise dbus.exceptions.DBusException("only dh", name="org.freedesktop.DBus.Error.NotSupported")
        private = int.from_bytes(os.urandom(128), "big")
        theirs = int.from_bytes(bytes(data), "big")
        shared = pow(theirs, private, PRIME).to_bytes(128, "big")
        state["key"] = HKDF(algorithm=hashes.SHA256(), length=16, salt=None, info=b"").derive(shared)
        mine = pow(2, private, PRIME).to_bytes(128, "big")
        return dbus.ByteArray(mine, variant_level=1), dbus.ObjectPath(state["session"])

    @dbus.service.method("org.freedesktop.Secret.Service", in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION if name == "default" and "no-default" not in options else "/")


class Collection(dbus.service.Object):
    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.Boolean(False, variant_level=1)

    @dbus.service.method("org.freedesktop.Secret.Collection", in_signature="a{ss}", out_signature="ao")
    def SearchItems(self, attributes):
        return dbus.Array([dbus.ObjectPath(state["item"])] if state["item"] else [], signature="o")

    @dbus.service.method("org.freedesktop.Secret.Collection", in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        text = decrypt(secret[1], secret[2])
        if options.get("prompt"):
            state["pending"] = text
            return dbus.ObjectPath("/"), dbus.ObjectPath(PROMPT)
        state["item"], state["text"] = ITEM, text
        return dbus.ObjectPath(ITEM), dbus.ObjectPath("/")


class Item(dbus.service.Object):
    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return dbus.Boolean("locked-item" in options, variant_level=1)

    @dbus.service.method("org.freedesktop.Secret.Item", in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        iv, value = encrypt(state["text"])
        answer = (dbus.ObjectPath(state["session"]), dbus.ByteArray(iv), dbus.ByteArray(value), "text/plain")
        state["reads"] += 1
        if "race" in options and state["reads"] == 1:
            state["text"] = OTHER_TEXT.encode()
        return answer

    @dbus.service.method("org.freedesktop.Secret.Item", in_signature="(oayays)", out_signature="")
    def SetSecret(self, secret):
        state["text"] = decrypt(secret[1], secret[2])


class Prompt(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Secret.Prompt", in_signature="s", out_signature="")
    def Prompt(self, window):
        if options["prompt"] == "open":
            return

        def finish():
            if options["prompt"] == "complete":
                state["item"], state["text"] = ITEM, state["pending"]
                self.Completed(False, dbus.ObjectPath(ITEM, variant_level=1))
            else:
                self.Completed(True, dbus.String("", variant_level=1))
            return False
        GLib.timeout_add(50, finish)

    @dbus.service.signal("org.freedesktop.Secret.Prompt", signature="bv")
    def Completed(self, dismissed, result):
        pass


objects = [Service(bus, ROOT), Collection(bus, COLLECTION), Item(bus, ITEM), Prompt(bus, PROMPT)]
name = dbus.service.BusName("org.freedesktop.secrets", bus)
GLib.MainLoop().run()
