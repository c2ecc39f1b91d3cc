"""What the stand-in bus services share: one object on the session bus (or
the bus at `address`) under a well-known name; "ready" is printed once the
name is owned, and the service ends when it loses the name."""

from gi.repository import Gio, GLib


def connect(address=None):
    if address is None:
        return Gio.bus_get_sync(Gio.BusType.SESSION, None)
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def serve(name, path, xml, on_call, on_get=None, address=None, on_ready=None):
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(xml)
    conn = connect(address)
    if on_ready:
        on_ready(conn)
    conn.register_object(path, node.interfaces[0], on_call, on_get, None)
    Gio.bus_own_name_on_connection(conn, name, Gio.BusNameOwnerFlags.NONE,
                                   lambda *a: print("ready", flush=True),
                                   lambda *a: loop.quit())
    loop.run()
