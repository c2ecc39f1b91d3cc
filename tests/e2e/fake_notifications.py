"""A stand-in notification service (org.freedesktop.Notifications). Prints
"ready", then one JSON line for each notification it is asked to show."""

import json
import sys

from fake_bus import serve
from gi.repository import GLib

XML = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>"""

shown = 0


def on_call(conn, sender, path, iface, method, params, invocation):
    global shown
    if method == "Notify":
        app_name, _, icon, summary, body, _, hints, _ = params.unpack()
        shown += 1
        print(json.dumps({"app_name": app_name, "icon": icon, "summary": summary, "body": body,
                          "desktop_entry": hints.get("desktop-entry")}), flush=True)
        invocation.return_value(GLib.Variant("(u)", (shown,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("fake", "e2e", "1", "1.2")))
    else:
        invocation.return_value(None)


def main():
    serve("org.freedesktop.Notifications", "/org/freedesktop/Notifications", XML, on_call)


if __name__ == "__main__":
    sys.exit(main())
