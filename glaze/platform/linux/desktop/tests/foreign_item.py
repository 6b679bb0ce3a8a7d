#!/usr/bin/python3
"""Stores or lists Secret Service items the way another application would, over the plain
transport: `foreign_item.py store <label> <url> [<username>]` or `foreign_item.py count <url>`."""
import sys

import dbus

bus = dbus.SessionBus()
service = dbus.Interface(bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"),
                         "org.freedesktop.Secret.Service")
_, session = service.OpenSession("plain", dbus.String("", variant_level=1))
collection_path = service.ReadAlias("default")
collection = dbus.Interface(bus.get_object("org.freedesktop.secrets", collection_path),
                            "org.freedesktop.Secret.Collection")
if sys.argv[1] == "store":
    attributes = {"url": sys.argv[3]}
    if len(sys.argv) > 4:
        attributes["username"] = sys.argv[4]
    properties = {"org.freedesktop.Secret.Item.Label": sys.argv[2],
                  "org.freedesktop.Secret.Item.Attributes": dbus.Dictionary(attributes, signature="ss")}
    secret = (session, dbus.ByteArray(b""), dbus.ByteArray(b"foreign"), "text/plain")
    collection.CreateItem(properties, secret, True)
else:
    print(len(collection.SearchItems({"url": sys.argv[2]})))
