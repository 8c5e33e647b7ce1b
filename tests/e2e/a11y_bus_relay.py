"""Tells the programs on a private session bus where the desktop session's accessibility bus is.

    a11y_bus_relay.py PRIVATE_BUS_ADDRESS A11Y_BUS_ADDRESS

Owns org.a11y.Bus on the private bus and answers what at-spi-bus-launcher answers there
(org.a11y.Bus.GetAddress, the org.a11y.Status properties) with the desktop session's own
accessibility bus, so that a window started on the private bus joins the accessibility tree the
test reads. Prints "ready" once it owns the name; runs until it is stopped.
"""

import sys

from gi.repository import Gio, GLib

INTERFACES = """
<node>
  <interface name="org.a11y.Bus">
    <method name="GetAddress"><arg type="s" direction="out"/></method>
  </interface>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="read"/>
    <property name="ScreenReaderEnabled" type="b" access="read"/>
  </interface>
</node>
"""


def main() -> None:
    private_bus, a11y_bus = sys.argv[1:3]
    loop = GLib.MainLoop()
    connection = Gio.DBusConnection.new_for_address_sync(
        private_bus, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACES)

    def method_call(_conn, _sender, _path, _interface, method, _params, invocation):
        if method == "GetAddress":
            invocation.return_value(GLib.Variant("(s)", (a11y_bus,)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def get_property(_conn, _sender, _path, _interface, _name):
        return GLib.Variant("b", True)

    for interface in node.interfaces:
        connection.register_object("/org/a11y/bus", interface, method_call, get_property, None)
    Gio.bus_own_name_on_connection(connection, "org.a11y.Bus", Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), lambda *_: loop.quit())
    connection.connect("closed", lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
