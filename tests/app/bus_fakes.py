#!/usr/bin/env python3
"""Small stand-ins for desktop services on a private session bus, for the desktop tests.

    bus_fakes.py watcher         a StatusNotifierWatcher (KDE's tray host, GNOME's AppIndicator extension)
    bus_fakes.py notifications   a notification server (org.freedesktop.Notifications)

Each prints one JSON object per line on standard output: {"ready": NAME} once it owns its name, then
{"item": SERVICE, "sender": UNIQUE} for each tray item registered, or {"notify": {...}} for each
notification. It runs until terminated.
"""

import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

NOTIFICATIONS_XML = """
<node>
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
  </interface>
</node>
"""


def say(obj):
    print(json.dumps(obj), flush=True)


def serve(name, path, xml, on_call, on_property):
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.register_object(path, node.interfaces[0], on_call, on_property, None)
    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: say({"ready": name}), lambda *_: sys.exit(3))
    GLib.MainLoop().run()


def watcher():
    items = []

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            # An item may give its object path instead of a bus name; then the caller is the service.
            items.append(service if not service.startswith("/") else sender + service)
            say({"item": service, "sender": sender})
            conn.emit_signal(None, path, interface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def on_property(conn, sender, path, interface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    serve("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", WATCHER_XML, on_call, on_property)


def notifications():
    counter = [0]

    def on_call(conn, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            counter[0] += 1
            say({"notify": {"app": app, "icon": icon, "summary": summary, "body": body, "sender": sender}})
            invocation.return_value(GLib.Variant("(u)", (counter[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "quorvel-tests", "1", "1.2")))
        else:
            invocation.return_value(None)

    serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", NOTIFICATIONS_XML, on_call, None)


if __name__ == "__main__":
    {"watcher": watcher, "notifications": notifications}[sys.argv[1]]()
