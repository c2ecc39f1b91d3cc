"""Real desktop parts in place of the stand-ins: xfce4-panel with its systray
plugin, the dunst notification daemon and a headless weston compositor, each
on a case's private display, bus and home.

A suite whose part is missing is skipped with the part's name, never passed
in silence: `require(...)` raises unittest.SkipTest. Screen contents are read
with ImageMagick's `import` as raw RGB; what a person would see is judged by
how dark the pixels are, since no text recognition is at hand.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import unittest

from e2e.harness import descendants_of, wait_for

XFCONFD_PLACES = ("/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd",
                  "/usr/lib/aarch64-linux-gnu/xfce4/xfconf/xfconfd",
                  "/usr/libexec/xfconfd", "/usr/lib/xfce4/xfconf/xfconfd")
WATCHER = "org.kde.StatusNotifierWatcher"


def xfconfd():
    return next((path for path in XFCONFD_PLACES if os.access(path, os.X_OK)), None)


def require(*parts):
    """Skips the case unless every part (a program name, or "xfconfd") is
    installed; the reason names the Debian package to install."""
    packages = {"xfce4-panel": "xfce4-panel", "xfconfd": "xfconf", "dunst": "dunst",
                "dunstctl": "dunst", "weston": "weston", "xdotool": "xdotool",
                "import": "imagemagick", "convert": "imagemagick",
                "xwininfo": "x11-utils"}
    for part in parts:
        found = xfconfd() if part == "xfconfd" else shutil.which(part)
        if not found:
            raise unittest.SkipTest(f"{part} is not installed (Debian package "
                                    f"{packages.get(part, part)})")


def kill_tree(proc):
    """Kills a process we started and what it started, by PID, at once: a
    crash as the desktop would see it."""
    for pid in [proc.pid, *descendants_of(proc.pid)]:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait(timeout=10)


# ---- the screen (X11) ------------------------------------------------------------


class Picture:
    """RGB pixels of a screen rectangle."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def luminance(self, x, y):
        i = (y * self.width + x) * 3
        r, g, b = self.data[i], self.data[i + 1], self.data[i + 2]
        return (299 * r + 587 * g + 114 * b) // 1000

    def colours(self):
        return {self.data[i:i + 3] for i in range(0, len(self.data), 3)}


def grab(desktop, x, y, width, height):
    data = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                           "-depth", "8", "rgb:-"], env=desktop.env, capture_output=True,
                          check=True, timeout=30).stdout
    if len(data) != width * height * 3:
        raise RuntimeError(f"import gave {len(data)} bytes for {width}x{height}")
    return Picture(width, height, data)


def save_screen(desktop, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", "root", path], env=desktop.env, check=True, timeout=30)


_WINDOW_LINE = re.compile(r"^(\s*)(0x[0-9a-f]+) (.*?): .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)"
                          r"\s+\+(-?\d+)\+(-?\d+)\s*$")


def window_tree(desktop):
    """[(depth, id, name, width, height, x, y)] of every window, x and y on
    the screen, in xwininfo's order."""
    out = subprocess.run(["xwininfo", "-root", "-tree"], env=desktop.env, capture_output=True,
                         text=True, check=True, timeout=10).stdout
    found = []
    for line in out.splitlines():
        match = _WINDOW_LINE.match(line)
        if match:
            indent, wid, name, w, h, _, _, x, y = match.groups()
            found.append((len(indent), int(wid, 16), name.strip('"'), int(w), int(h), int(x),
                          int(y)))
    return found


def viewable(desktop, window):
    out = subprocess.run(["xwininfo", "-id", str(window)], env=desktop.env, capture_output=True,
                         text=True, timeout=10).stdout
    return "IsViewable" in out


def click(desktop, x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"],
                   env=desktop.env, check=True, timeout=10)


# ---- xfce4-panel ---------------------------------------------------------------------

# One panel along the top of the screen with nothing but the systray plugin,
# which hosts StatusNotifierItems (and owns the watcher) since 4.18.
PANEL_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class XfcePanel:
    """xfce4-panel on the desktop's display and bus, configured through its
    own xfconfd in the desktop's home (the bus would start one with the
    machine's home)."""

    def __init__(self, desktop):
        self.desktop = desktop
        self.proc = None
        self.log = os.path.join(desktop.tmp, "xfce4-panel-output.txt")
        channels = os.path.join(desktop.home, ".config", "xfce4", "xfconf",
                                "xfce-perchannel-xml")
        os.makedirs(channels, exist_ok=True)
        with open(os.path.join(channels, "xfce4-panel.xml"), "w", encoding="utf-8") as f:
            f.write(PANEL_CHANNEL)
        self.xfconfd = desktop.spawn([xfconfd()], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        wait_for(lambda: self._owner("org.xfce.Xfconf"), timeout=20, what="xfconfd on the bus")

    def _bus(self):
        from e2e.fake_bus import connect
        return connect(self.desktop.bus_address)

    def _owner(self, name):
        from gi.repository import GLib, Gio
        try:
            return self._bus().call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetNameOwner", GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE,
                5000, None).unpack()[0]
        except GLib.Error:
            return None

    def bus_pid(self, name):
        from gi.repository import GLib, Gio
        return self._bus().call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None,
            Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]

    def start(self):
        # No window manager runs here; the panel would wait for one.
        with open(self.log, "ab") as output:
            self.proc = self.desktop.spawn(["xfce4-panel", "--disable-wm-check"],
                                           stdout=output, stderr=subprocess.STDOUT)
        wait_for(lambda: self._owner(WATCHER) or self.proc.poll() is not None, timeout=30,
                 what="the panel's StatusNotifierWatcher")
        if self.proc.poll() is not None:
            raise RuntimeError(f"xfce4-panel ended with {self.proc.returncode}")
        wait_for(self.tray_area, timeout=30, what="the systray plugin on screen")

    def kill(self):
        kill_tree(self.proc)
        wait_for(lambda: not self._owner(WATCHER), timeout=10, what="the watcher gone")

    def watcher_pid(self):
        owner = self._owner(WATCHER)
        return self.bus_pid(owner) if owner else None

    def items(self):
        """The watcher's RegisteredStatusNotifierItems ("<bus name>/<path>")."""
        from gi.repository import GLib, Gio
        try:
            return self._bus().call_sync(
                WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")), None,
                Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        except GLib.Error:
            return []

    def items_of(self, pid):
        """Registered items whose bus connection belongs to process `pid`, in
        the "<bus name>/<path without the leading slash>" form TrayHost reads."""
        found = []
        for item in self.items():
            service, _, path = item.partition("/")
            if self.bus_pid(service) == pid:
                found.append(f"{service}/{path}")
        return found

    def tray_area(self):
        """(x, y, width, height) of the systray plugin inside the panel's bar,
        or None while it is not on screen (or has no room for an icon)."""
        tree = window_tree(self.desktop)
        for index, (depth, _, name, w, h, _, y) in enumerate(tree):
            if name == "xfce4-panel" and w >= 200 and y == 0:
                for inner_depth, wid, inner, iw, ih, ix, iy in tree[index + 1:]:
                    if inner_depth <= depth:
                        break
                    if inner == "wrapper-2.0" and iw > 4 and viewable(self.desktop, wid):
                        return ix, iy, iw, ih
        return None

    def icon(self):
        """The systray plugin's pixels, or None while it shows nothing."""
        area = self.tray_area()
        if not area:
            return None
        picture = grab(self.desktop, *area)
        # An empty plugin is the bar's flat colour; an icon adds a few dozen.
        return picture if len(picture.colours()) > 8 else None

    def menus(self):
        """Screen rectangles of the popup menus shown now (the plugin's own
        top-level windows below the bar)."""
        tree = window_tree(self.desktop)
        top_level = min(depth for depth, *_ in tree)
        return [(x, y, w, h) for depth, wid, name, w, h, x, y in tree
                if depth == top_level and name == "wrapper-2.0" and y >= 30 and h > 40
                and viewable(self.desktop, wid)]

    def open_menu(self):
        """Clicks the icon as a person would; returns the menu shown."""
        x, y, w, h = self.tray_area()
        click(self.desktop, x + w // 2, y + h // 2)
        [rect] = wait_for(self.menus, timeout=15, what="the tray menu on screen")
        return ShownMenu(self, rect)

    def wait_menu_closed(self):
        wait_for(lambda: not self.menus(), timeout=10, what="the tray menu closed")


# Adwaita draws a menu item's label near black, an insensitive one mid grey,
# a separator light grey: darker than this is ink, darker than DARK_INK is
# the label of an item that can be clicked.
INK = 0xB0
DARK_INK = 0x60


class ShownMenu:
    """A menu on screen: its rows of text, top to bottom, with whether each
    is drawn as clickable."""

    def __init__(self, panel, rect):
        self.panel = panel
        self.rect = rect
        x, y, w, h = rect
        picture = grab(panel.desktop, x, y, w, h)
        margin = 3  # the menu's border
        rows = []
        for row in range(margin, h - margin):
            rows.append(min(picture.luminance(col, row) for col in range(margin, w - margin)))
        self.rows = []  # [(top, bottom, clickable)]
        top = None
        for row, darkest in enumerate(rows + [255]):
            if darkest < INK and top is None:
                top = row
            elif darkest >= INK and top is not None:
                band = rows[top:row]
                self.rows.append((y + margin + top, y + margin + row - 1, min(band) < DARK_INK))
                top = None

    def clickable(self):
        return [clickable for _, _, clickable in self.rows]

    def click_row(self, index):
        x, _, w, _ = self.rect
        top, bottom, _ = self.rows[index]
        click(self.panel.desktop, x + w // 2, (top + bottom) // 2)
        self.panel.wait_menu_closed()


# ---- dunst ---------------------------------------------------------------------------

# Notices stay until closed, so a screenshot finds them; the icon is looked up
# in the icon themes as an installed program's would be.
DUNSTRC = """[global]
    monitor = 0
    follow = none
    width = 460
    height = 200
    origin = top-right
    offset = 10x10
    font = DejaVu Sans 10
    format = "<b>%s</b>\\n%b"
    icon_position = left
    min_icon_size = 32
    max_icon_size = 48
    enable_recursive_icon_lookup = true
    icon_theme = hicolor
    show_age_threshold = -1

[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
"""


class Dunst:
    def __init__(self, desktop):
        self.desktop = desktop
        self.config = os.path.join(desktop.home, ".config", "dunst", "dunstrc")
        os.makedirs(os.path.dirname(self.config), exist_ok=True)
        with open(self.config, "w", encoding="utf-8") as f:
            f.write(DUNSTRC)
        self.log = os.path.join(desktop.tmp, "dunst-output.txt")
        with open(self.log, "ab") as output:
            self.proc = desktop.spawn(["dunst", "-config", self.config], stdout=output,
                                      stderr=subprocess.STDOUT)
        wait_for(lambda: self._ctl("is-paused") is not None or self.proc.poll() is not None,
                 timeout=20, what="dunst on the bus")
        if self.proc.poll() is not None:
            raise RuntimeError(f"dunst ended with {self.proc.returncode}")

    def _ctl(self, *args):
        done = subprocess.run(["dunstctl", *args], env=self.desktop.env, capture_output=True,
                              text=True, timeout=10)
        return done.stdout if done.returncode == 0 else None

    def displayed(self):
        out = self._ctl("count", "displayed")
        return int(out.strip()) if out else 0

    def close_all(self):
        self._ctl("close-all")

    def history(self):
        """Closed notices, newest first: {field: value} as dunstctl gives them."""
        out = self._ctl("history")
        if not out:
            return []
        entries = json.loads(out)["data"][0]
        return [{key: field["data"] for key, field in entry.items()} for entry in entries]


# ---- weston ----------------------------------------------------------------------------


class Weston:
    """weston's headless backend on a private socket in the desktop's
    runtime directory; `env` is the desktop's environment for a Wayland
    client that cannot fall back to X11. The pixman renderer and --debug
    let its screenshooter take pictures."""

    SOCKET = "kr-wayland"

    def __init__(self, desktop):
        self.desktop = desktop
        runtime = desktop.env["XDG_RUNTIME_DIR"]
        self.env = {name: value for name, value in desktop.env.items() if name != "DISPLAY"}
        self.env.update(WAYLAND_DISPLAY=self.SOCKET, GDK_BACKEND="wayland")
        self.log = os.path.join(desktop.tmp, "weston-output.txt")
        with open(self.log, "ab") as output:
            self.proc = desktop.spawn(
                ["weston", "--backend=headless-backend.so", "--use-pixman",
                 f"--socket={self.SOCKET}", "--idle-time=0", "--debug"],
                env={name: value for name, value in desktop.env.items() if name != "DISPLAY"},
                stdout=output, stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(os.path.join(runtime, self.SOCKET))
                 or self.proc.poll() is not None, timeout=30, what="weston's socket")
        if self.proc.poll() is not None:
            raise RuntimeError(f"weston ended with {self.proc.returncode}")

    def screenshot(self, directory):
        """The output as weston's screenshooter saves it (a PNG in
        `directory`), or None where the compositor refuses."""
        os.makedirs(directory, exist_ok=True)
        before = set(os.listdir(directory))
        try:
            done = subprocess.run(["weston-screenshooter"], env=self.env, cwd=directory,
                                  capture_output=True, timeout=30)
        except subprocess.TimeoutExpired:
            return None
        made = sorted(set(os.listdir(directory)) - before)
        return os.path.join(directory, made[0]) if done.returncode == 0 and made else None
