"""A private desktop for driving the real program in tests.

Each Desktop owns an Xvfb server, a private session bus and a temporary home,
and ends every process it started (and every helper those left behind) by
PID, also when a test fails. Only the standard library is needed, except for
the tray helpers, which use python3-gi (Debian's /usr/bin/python3).
"""

import contextlib
import ctypes
import ctypes.util
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

PR_SET_CHILD_SUBREAPER = 36
WINDOW_TITLE = "Klivora Rizarozud"
HERE = os.path.dirname(os.path.abspath(__file__))
# The driver listens on loopback, whatever proxy the environment names.
_NO_PROXY = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def wait_for(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def process_stats():
    """(pid, name, fields after the name) of every process /proc lists now;
    fields[0] is the state, fields[1] the parent."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces; the fields after it do not.
        yield int(entry), stat[stat.find("(") + 1:stat.rfind(")")], stat[stat.rfind(")") + 2:].split()


def _children_of(pid):
    return [child for child, _, fields in process_stats() if int(fields[1]) == pid]


def descendants_of(pid):
    result, todo = [], [pid]
    while todo:
        for child in _children_of(todo.pop()):
            result.append(child)
            todo.append(child)
    return result


def end_process(proc, timeout):
    """Ends a process we started and everything below it (WebKit's helpers),
    by PID: politely first, then by force."""
    if proc.poll() is not None:
        return
    helpers = descendants_of(proc.pid)
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    for pid in helpers:
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


class Desktop:
    """Xvfb + private session bus + temporary HOME; use as a context manager."""

    def __init__(self, home=None, use_own_display=False):
        """use_own_display: run on the caller's display and session bus
        (a demo on a real desktop) instead of a private Xvfb and bus."""
        self.use_own_display = use_own_display
        self.tmp = tempfile.mkdtemp(prefix="kr-desktop-")
        self.home = home or self.make_home("home")
        self.procs = []
        self.env = None

    def make_home(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path, exist_ok=True)
        return path

    def __enter__(self):
        libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        # Orphaned helpers (WebKit's web and network processes) come to us.
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        if self.use_own_display:
            self.display = os.environ["DISPLAY"]
            self.bus_address = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
            # Everything the program and WebKit keep goes under the temporary home.
            self.env = {name: value for name, value in os.environ.items()
                        if name not in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                        "XDG_STATE_HOME", "APPIMAGE")}
            self.env["HOME"] = self.home
            return
        runtime = os.path.join(self.tmp, "run")
        os.makedirs(runtime, mode=0o700)
        read_end, write_end = os.pipe()
        # Without -noreset the server resets whenever its last client leaves,
        # and a program started in that moment cannot open the display.
        self.xvfb = self.spawn(["Xvfb", "-displayfd", str(write_end), "-noreset", "-screen", "0",
                                "1280x1024x24", "-nolisten", "tcp"],
                               env=os.environ, pass_fds=(write_end,))
        os.close(write_end)
        display = b""
        # Xvfb dies if the pipe closes before it wrote the whole line.
        while not display.endswith(b"\n"):
            chunk = os.read(read_end, 64)
            if not chunk:
                raise RuntimeError("Xvfb did not report a display")
            display += chunk
        os.close(read_end)
        self.display = ":" + display.decode().strip()
        self.dbus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               env=os.environ, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL)
        self.bus_address = self.dbus.stdout.readline().decode().strip()
        if not self.bus_address:
            raise RuntimeError("dbus-daemon did not report an address")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus_address,
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            # The desktop's word on the network is the test's, not the
            # machine's routes: always there, unless a case says otherwise.
            "GIO_USE_NETWORK_MONITOR": "base",
        }

    def spawn(self, argv, env=None, **kwargs):
        proc = subprocess.Popen(argv, env=self.env if env is None else env, **kwargs)
        self.procs.append(proc)
        return proc

    def start_program(self, binary, *args, home=None, **kwargs):
        env = dict(self.env)
        if home:
            env["HOME"] = home
        return self.spawn([binary, *args], env=env, **kwargs)

    def close(self):
        me = os.getpid()
        for proc in reversed(self.procs):
            end_process(proc, timeout=5)
            for stream in (proc.stdin, proc.stdout, proc.stderr):
                if stream:
                    stream.close()
        # Whatever was orphaned to us on the way.
        for _ in range(50):
            orphans = [pid for pid in _children_of(me)
                       if pid not in {p.pid for p in self.procs}]
            if not orphans:
                break
            for pid in orphans:
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
                with contextlib.suppress(ChildProcessError):
                    os.waitpid(pid, 0)
        shutil.rmtree(self.tmp, ignore_errors=True)

    # ---- windows (X11) ------------------------------------------------------

    def windows(self, name=WINDOW_TITLE, visible_only=True, pid=None):
        argv = ["xdotool", "search"]
        if visible_only:
            argv.append("--onlyvisible")
        if pid is not None:
            argv += ["--pid", str(pid)]
        argv += ["--name", f"^{name}$"]
        out = subprocess.run(argv, env=self.env, capture_output=True, text=True).stdout
        return [int(w) for w in out.split()]

    def press(self, window, keys):
        """Types `keys` (xdotool's names, "ctrl+w") into the window, as the
        keyboard would once the window has the focus."""
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window), "key", keys],
                       env=self.env, check=True, timeout=10)

    def request_close(self, window):
        """Asks the window to close, as a window manager's close button does."""
        x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                        ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                        ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5),
                        ("pad", ctypes.c_long * 12)]

        display = x11.XOpenDisplay(self.display.encode())
        if not display:
            raise RuntimeError("cannot open " + self.display)
        try:
            event = ClientMessage()
            event.type = 33  # ClientMessage
            event.window = window
            event.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            event.format = 32
            event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            event.data[1] = 0  # CurrentTime
            x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    # ---- tray (a stand-in desktop panel) --------------------------------------

    def _start_fake_service(self, script):
        """Runs one of the stand-in bus services; returns its Popen once it owns its name."""
        proc = self.spawn(["/usr/bin/python3", os.path.join(HERE, script)],
                          stdout=subprocess.PIPE, text=True)
        line = proc.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError(f"{script} did not start: {line}")
        return proc

    def start_tray_host(self):
        """Runs a fake StatusNotifierWatcher; returns a TrayHost."""
        return TrayHost(self, self._start_fake_service("fake_watcher.py"))

    def start_notification_service(self):
        """Runs a fake notification service; returns a NotificationService."""
        return NotificationService(self._start_fake_service("fake_notifications.py"))

    def start_logind(self):
        """A private system bus with a fake logind on it; returns a Logind.
        Give the program its address as DBUS_SYSTEM_BUS_ADDRESS."""
        bus = self.spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         env=os.environ, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not report an address")
        proc = self.spawn(["/usr/bin/python3", os.path.join(HERE, "fake_logind.py"), address],
                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = proc.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError(f"fake_logind.py did not start: {line}")
        return Logind(address, proc)


class NotificationService:
    """The notifications the fake service was asked to show, read by a thread
    as they arrive."""

    def __init__(self, proc):
        import threading
        self.proc = proc
        self.received = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.received.append(json.loads(line))

    def shown(self, wait=0.0):
        """Every notification so far, oldest first, after waiting `wait` s."""
        time.sleep(wait)
        with self._lock:
            return list(self.received)


class Logind:
    """The fake logind: `address` of its bus, and the signals of a suspend."""

    def __init__(self, address, proc):
        self.address = address
        self.proc = proc

    def _send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        if self.proc.stdout.readline().strip() != "sent " + line:
            raise RuntimeError("fake logind did not send " + line)

    def suspend_and_wake(self):
        self._send("sleep")
        self._send("wake")


class TrayHost:
    """Reads the items registered with the fake watcher and clicks their menus."""

    def __init__(self, desktop, proc):
        self.desktop = desktop
        self.proc = proc

    def next_item(self, timeout=15.0):
        import select
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            raise TimeoutError("no tray item registered")
        return self.proc.stdout.readline().strip()

    def _bus(self):
        from e2e.fake_bus import connect
        return connect(self.desktop.bus_address)

    def menu(self, item):
        """[(id, label)] of the item's menu, in order."""
        from gi.repository import GLib, Gio
        bus = self._bus()
        service, path = item.split("/", 1)
        menu_path = bus.call_sync(service, "/" + path, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                                  None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        layout = bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), None,
                               Gio.DBusCallFlags.NONE, 5000, None).unpack()[1]
        entries = [(child[0], child[1].get("label", ""), child[1]) for child in layout[2]]
        return service, menu_path, entries

    def property(self, item, name):
        """A property of the item (org.kde.StatusNotifierItem), unpacked."""
        from gi.repository import GLib, Gio
        service, path = item.split("/", 1)
        return self._bus().call_sync(service, "/" + path, "org.freedesktop.DBus.Properties", "Get",
                                     GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)),
                                     None, Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]

    def secondary_activate(self, item):
        """What a panel sends for a click it does not turn into the menu."""
        from gi.repository import GLib, Gio
        service, path = item.split("/", 1)
        self._bus().call_sync(service, "/" + path, "org.kde.StatusNotifierItem",
                              "SecondaryActivate", GLib.Variant("(ii)", (0, 0)), None,
                              Gio.DBusCallFlags.NONE, 5000, None)

    def click(self, item, label):
        from gi.repository import GLib, Gio
        service, menu_path, entries = self.menu(item)
        ids = [entry_id for entry_id, text, _ in entries if text == label]
        if not ids:
            raise KeyError(f"no menu item {label!r} in {[e[1] for e in entries]}")
        self._bus().call_sync(service, menu_path, "com.canonical.dbusmenu", "Event",
                              GLib.Variant("(isvu)", (ids[0], "clicked", GLib.Variant("i", 0), 0)),
                              None, Gio.DBusCallFlags.NONE, 5000, None)


class WebDriverError(RuntimeError):
    pass


class WebDriver:
    """A tiny W3C WebDriver client for WebKitWebDriver."""

    def __init__(self, desktop, driver="WebKitWebDriver", target=None):
        """target: "host:port" of a program started with WEBKIT_INSPECTOR_SERVER,
        to attach to it instead of letting the driver start one."""
        self.port = free_port()
        argv = [driver, f"--port={self.port}"]
        if target:
            argv.append(f"--target={target}")
        self.proc = desktop.spawn(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        self.session = None
        wait_for(self._listening, timeout=10, what="WebKitWebDriver")

    def _listening(self):
        with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", self.port), 0.2):
            return True
        return False

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with _NO_PROXY.open(req, timeout=timeout) as answer:
                return json.loads(answer.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}")

    def new_session(self, binary, args=("--automation",)):
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "klivora-rizarozud",
            "webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]
        return self.session

    def program_pid(self):
        """PID of the program the driver started."""
        return wait_for(lambda: next(iter(_children_of(self.proc.pid)), None), what="program")

    def delete_session(self):
        if self.session:
            self.request("DELETE", f"/session/{self.session}")
            self.session = None

    def execute(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/sync",
                            {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.request("POST", f"/session/{self.session}/execute/async",
                            {"script": script, "args": list(args)})

    def title(self):
        return self.request("GET", f"/session/{self.session}/title")

    def url(self):
        return self.request("GET", f"/session/{self.session}/url")

    def wait_for_bridge(self):
        self.execute_async("""
            const done = arguments[arguments.length - 1];
            const poll = () => window.bridge ? done(true) : setTimeout(poll, 20);
            poll();""")

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge: {"ok": …, "value"|"error": …}."""
        return self.execute_async("""
            const [command, args, done] = arguments;
            window.bridge.invoke(command, args).then(
                (value) => done({ok: true, value}),
                (error) => done({ok: false, error}));""", command, args or {})

    # ---- elements (W3C WebDriver) ---------------------------------------------

    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

    def attach(self, browser_name="klivora-rizarozud"):
        """A session on a program that the driver did not start (see target)."""
        caps = {"capabilities": {"alwaysMatch": {"browserName": browser_name}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]
        return self.session

    def find_all(self, css):
        found = self.request("POST", f"/session/{self.session}/elements",
                             {"using": "css selector", "value": css})
        return [element[self.ELEMENT] for element in found]

    def find(self, css):
        found = self.find_all(css)
        if len(found) != 1:
            raise WebDriverError(f"{len(found)} elements match {css!r}")
        return found[0]

    def _element(self, css, what, method="GET", body=None):
        return self.request(method, f"/session/{self.session}/element/{self.find(css)}/{what}",
                            body)

    def click(self, css):
        self._element(css, "click", "POST", {})

    def type(self, css, text):
        self._element(css, "value", "POST", {"text": text})

    def clear(self, css):
        self._element(css, "clear", "POST", {})

    def text(self, css):
        return self._element(css, "text")

    def prop(self, css, name):
        return self._element(css, f"property/{name}")

    def enabled(self, css):
        return self._element(css, "enabled")

    def refresh(self):
        self.request("POST", f"/session/{self.session}/refresh", {})

    def screenshot(self):
        """The page as PNG bytes."""
        import base64
        return base64.b64decode(self.request("GET", f"/session/{self.session}/screenshot",
                                             timeout=20))
