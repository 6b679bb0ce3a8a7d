#!/usr/bin/python3
# Stores the text on standard input as the vault item of the Secret Service on the session bus,
# as another application would: a plain session, the default collection, the vault attributes.
# Arguments: [content type]. Prints the item's path.
import sys

import dbus

bus = dbus.SessionBus()
service = dbus.Interface(bus.get_object("org.freedesktop.secrets", "/org/freedesktop/secrets"),
                         "org.freedesktop.Secret.Service")
_, session = service.OpenSession("plain", dbus.String("", variant_level=1))
collection_path = service.ReadAlias("default")
collection = dbus.Interface(bus.get_object("org.freedesktop.secrets", collection_path),
                            "org.freedesktop.Secret.Collection")
content_type = sys.argv[1] if len(sys.argv) > 1 else "application/json"
value = sys.stdin.buffer.read()
attributes = dbus.Dictionary({"service": "com.halvo.bar.password-vault.v1", "account": "vault"}, signature="ss")
properties = dbus.Dictionary({"org.freedesktop.Secret.Item.Label": "Halvo Password Vault",
                              "org.freedesktop.Secret.Item.Attributes": attributes}, signature="sv")
secret = dbus.Struct((session, dbus.ByteArray(b""), dbus.ByteArray(value), content_type), signature="oayays")
item, prompt = collection.CreateItem(properties, secret, True)
print(item)
