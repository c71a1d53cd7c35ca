#!/usr/bin/python3
"""A Secret Service on the session bus for the data-protection tests: plain sessions, one unlocked collection
behind the "default" alias, items with attributes; enough for libsecret's password store and lookup.
Usage: secret_service_stub.py DUMP_FILE. Prints "ready" once it owns the name; writes every item to
DUMP_FILE as JSON after each change."""
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
SESSION = "org.freedesktop.Secret.Session"
PROPS = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/secrets"
COLLECTION_PATH = ROOT + "/collection/login"

items = []
sessions = []


def dump():
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump([{"attributes": dict(i.attributes), "label": i.label, "secret": i.secret.decode()} for i in items], f)


class Properties(dbus.service.Object):
    interface = ""

    def props(self):
        return {}

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.props() if interface == self.interface else {}


class Session(dbus.service.Object):
    @dbus.service.method(SESSION)
    def Close(self):
        pass


class Item(Properties):
    interface = ITEM

    def __init__(self, bus, path, attributes, label, secret):
        super().__init__(bus, path)
        self.path = path
        self.attributes = dict(attributes)
        self.label = label
        self.secret = secret

    def props(self):
        return {"Locked": False, "Label": self.label, "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    def secret_struct(self, session):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.secret), "text/plain"),
                           signature="oayays")

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        return self.secret_struct(session)


class Collection(Properties):
    interface = COLLECTION

    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.bus = bus

    def props(self):
        return {"Items": dbus.Array([dbus.ObjectPath(i.path) for i in items], signature="o"), "Label": "Login",
                "Locked": False, "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        label = str(properties.get(ITEM + ".Label", ""))
        value = bytes(secret[2])
        for item in items:
            if replace and item.attributes == attributes:
                item.secret, item.label = value, label
                dump()
                return dbus.ObjectPath(item.path), dbus.ObjectPath("/")
        item = Item(self.bus, "%s/%d" % (COLLECTION_PATH, len(items) + 1), attributes, label, value)
        items.append(item)
        dump()
        return dbus.ObjectPath(item.path), dbus.ObjectPath("/")


class Service(Properties):
    interface = SERVICE

    def __init__(self, bus):
        super().__init__(bus, ROOT)
        self.bus = bus

    def props(self):
        return {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION_PATH)], signature="o")}

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain sessions", name="org.freedesktop.DBus.Error.NotSupported")
        path = "%s/session/%d" % (ROOT, len(sessions) + 1)
        sessions.append(Session(self.bus, path))
        return dbus.String("", variant_level=1), dbus.ObjectPath(path)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        wanted = dict(attributes)
        found = [dbus.ObjectPath(i.path) for i in items if all(i.attributes.get(k) == v for k, v in wanted.items())]
        return dbus.Array(found, signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}")
    def GetSecrets(self, paths, session):
        by_path = {i.path: i for i in items}
        return dbus.Dictionary({dbus.ObjectPath(p): by_path[p].secret_struct(session) for p in paths if p in by_path},
                               signature="o(oayays)")

    # libsecret makes sure of the default collection this way; the one collection answers every alias.
    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        return dbus.ObjectPath(COLLECTION_PATH), dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(COLLECTION_PATH if name == "default" else "/")


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
session_bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.secrets", session_bus)
service = Service(session_bus)
# libsecret addresses the default collection by its alias path.
collections = [Collection(session_bus, COLLECTION_PATH), Collection(session_bus, ROOT + "/aliases/default")]
dump()
print("ready", flush=True)
GLib.MainLoop().run()
