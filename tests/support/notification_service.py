#!/usr/bin/python3
"""A desktop notification service of the test's own, on the session bus it is
started on: it owns org.freedesktop.Notifications as a desktop's service does,
writes every call it gets to a file (one JSON object a line), and does what a
user does to a notification when the test asks through its control interface
(org.quelmar.TestControl on the same object): Click(id) emits ActivationToken
and ActionInvoked(id, "default"), Dismiss(id) emits NotificationClosed(id, 2).

    notification_service.py RECORD_FILE
"""
import json
import sys

from gi.repository import Gio, GLib

PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"
XML = """<node>
<interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
</interface>
<interface name="org.quelmar.TestControl">
  <method name="Click"><arg type="u" direction="in"/></method>
  <method name="Dismiss"><arg type="u" direction="in"/></method>
</interface>
</node>"""


def main():
    record = open(sys.argv[1], "a", encoding="utf-8")
    last_id = [0]

    def write(entry):
        record.write(json.dumps(entry) + "\n")
        record.flush()

    def emit(conn, signal, signature, values):
        conn.emit_signal(None, PATH, NAME, signal, GLib.Variant(signature, values))

    def call(conn, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "Notify":
            app, replaces, icon, title, body, actions, hints, timeout = args
            last_id[0] += 1
            nid = replaces or last_id[0]
            write({"method": "Notify", "id": nid, "app": app, "replaces": replaces, "icon": icon, "title": title,
                   "body": body, "actions": actions,
                   "hints": {k: v for k, v in hints.items() if isinstance(v, (str, int, bool, float))}})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            write({"method": method, "id": args[0]})
            invocation.return_value(None)
            emit(conn, "NotificationClosed", "(uu)", (args[0], 3))
        elif method == "GetCapabilities":
            write({"method": method})
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup", "actions", "persistence"],)))
        elif method == "GetServerInformation":
            write({"method": method})
            invocation.return_value(GLib.Variant("(ssss)", ("test-service", "quelmar tests", "1", "1.2")))
        elif method == "Click":
            invocation.return_value(None)
            emit(conn, "ActivationToken", "(us)", (args[0], ""))
            emit(conn, "ActionInvoked", "(us)", (args[0], "default"))
        elif method == "Dismiss":
            invocation.return_value(None)
            emit(conn, "NotificationClosed", "(uu)", (args[0], 2))

    node = Gio.DBusNodeInfo.new_for_xml(XML)

    def connected(conn, name):
        for interface in node.interfaces:
            conn.register_object(PATH, interface, call, None, None)

    def owned(conn, name):
        write({"method": "(ready)"})

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, connected, owned, None)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
