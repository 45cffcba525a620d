#!/usr/bin/python3
"""A running instance as shells before HandOverWithPlatformData were: it owns
com.quelmar.desktop on the session bus and answers only
com.quelmar.desktop.SingleInstance.HandOver(ay). Each call it gets is
appended to the file named on the command line ("<method> <payload as
Python bytes>"); it prints "ready" once it owns the name."""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

LOG = sys.argv[1]
XML = """<node><interface name='com.quelmar.desktop.SingleInstance'>
<method name='HandOver'><arg type='ay' name='payload' direction='in'/></method>
</interface></node>"""


def on_call(connection, sender, path, interface, method, parameters, invocation):
    with open(LOG, "a") as log:
        log.write(f"{method} {bytes(parameters.unpack()[0])!r}\n")
    invocation.return_value(None)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    connection.register_object("/com/quelmar/desktop", info, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "com.quelmar.desktop", Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus,
                 lambda *_: print("ready", flush=True), lambda *_: sys.exit(3))
GLib.MainLoop().run()
