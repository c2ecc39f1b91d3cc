"""A stand-in for logind on a private system bus (its address is the first
argument): owns org.freedesktop.login1 and, for each line "sleep" or "wake"
on stdin, sends PrepareForSleep(true) or PrepareForSleep(false) as the real
one does around a suspend. Prints "ready", then "sent <line>" for each."""

import sys

from fake_bus import serve
from gi.repository import GLib

PATH = "/org/freedesktop/login1"
IFACE = "org.freedesktop.login1.Manager"
XML = f"""<node><interface name="{IFACE}">
  <signal name="PrepareForSleep"><arg type="b"/></signal>
</interface></node>"""


def main():
    def on_ready(conn):
        def on_line(stream, condition):
            line = stream.readline().strip()
            if not line:
                sys.exit(0)  # the test ended
            conn.emit_signal(None, PATH, IFACE, "PrepareForSleep",
                             GLib.Variant("(b)", (line == "sleep",)))
            conn.flush_sync(None)
            print("sent", line, flush=True)
            return True

        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)

    serve("org.freedesktop.login1", PATH, XML, lambda *a: a[-1].return_value(None),
          address=sys.argv[1], on_ready=on_ready)


if __name__ == "__main__":
    sys.exit(main())
