"""A Secret Service whose every locked item asks for a prompt that never
completes, as an unlock dialog nobody answers: the store's calls then wait for
it without end. Owns org.freedesktop.secrets on the session bus named by
DBUS_SESSION_BUS_ADDRESS, prints "ready" once it does, and appends the name of
every method it is called with to the file named by its argument."""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
PROMPT = "org.freedesktop.Secret.Prompt"
ROOT = "/org/freedesktop/secrets"
LOGIN = ROOT + "/collection/login"
ITEM = LOGIN + "/1"
PROMPT_PATH = ROOT + "/prompt/p1"


class Log:
    def __init__(self, path):
        self._path = path

    def __call__(self, name):
        with open(self._path, "a", encoding="utf-8") as f:
            f.write(name + "\n")


class Service(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, ROOT)
        self._log = log

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        self._log("OpenSession")
        if algorithm != "plain":
            raise dbus.exceptions.DBusException("only plain", name="org.freedesktop.DBus.Error.NotSupported")
        return dbus.String("", variant_level=1), dbus.ObjectPath(ROOT + "/session/s1")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, _attributes):
        self._log("SearchItems")
        return dbus.Array([], signature="o"), dbus.Array([dbus.ObjectPath(ITEM)], signature="o")

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, _objects):
        self._log("Unlock")
        return dbus.Array([], signature="o"), dbus.ObjectPath(PROMPT_PATH)

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, _properties, _alias):
        self._log("CreateCollection")
        return dbus.ObjectPath("/"), dbus.ObjectPath(PROMPT_PATH)

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, _name):
        self._log("ReadAlias")
        return dbus.ObjectPath(LOGIN)


class Collection(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, LOGIN)
        self._log = log

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, _properties, _secret, _replace):
        self._log("CreateItem")
        return dbus.ObjectPath("/"), dbus.ObjectPath(PROMPT_PATH)


class Prompt(dbus.service.Object):
    """Shown, dismissed or not: it never says Completed."""

    def __init__(self, bus, log):
        super().__init__(bus, PROMPT_PATH)
        self._log = log

    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, _window_id):
        self._log("Prompt")

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        self._log("Dismiss")


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    log = Log(sys.argv[1])
    objects = [Service(bus, log), Collection(bus, log), Prompt(bus, log)]
    name = dbus.service.BusName("org.freedesktop.secrets", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del objects, name


if __name__ == "__main__":
    main()
