"""The program as its user meets it: the real window on a private desktop,
pointed at the fake restarter service, driven through WebDriver, with a
temporary home whose files the tests read.

Every case runs in a private PID namespace (scripts/in-pid-namespace), so
the real `pkill` that the program runs against a fake browser can reach only
the case's own processes.
"""

import contextlib
import json
import os
import random
import re
import shutil
import socket
import string
import subprocess
import time
import traceback
import urllib.request

from e2e.harness import (Desktop, WebDriver, WebDriverError, descendants_of, free_port,
                         process_stats, wait_for)

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.environ.get("KR_PROGRAM", "")
ARTIFACTS = os.environ.get("KR_E2E_ARTIFACTS", "")
PYTHON = "/usr/bin/python3"
FAKE_SERVICE = os.path.join(HERE, "..", "fake_service", "fake_service.py")

CONFIG_FILE = ".klivora-rizarozud.json"
STATS_FILE = ".klivora-restarter-stats.json"
AUTOSTART_DIR = os.path.join(".config", "autostart")
AUTOSTART_FILE = os.path.join(AUTOSTART_DIR, "Klivora Rizarozud.desktop")

# The machine may be slow and busy: start-up, page load and a service round
# trip get generous deadlines; nothing waits for the monitor's 60-s tick.
START_TIMEOUT = 60
STEP_TIMEOUT = 30

STATUS = ".status-running, .status-checking, .status-stopped"
CONNECTION = "[data-test=connection]"
LAST_CHECK = "[data-test=last-check]"
FRAMES = "[data-test=frames]"
ERROR = "[data-test=error] .text-sm"
STATE = "[data-test=state]"
START_BUTTON = "button.btn-success"
STOP_BUTTON = "button.btn-danger"
TEST_BUTTON = "button.btn-secondary"
FORM_CONTROLS = ("#username", "#code", "#browser")
TIME_OF_DAY = re.compile(r"^\d\d:\d\d:\d\d$")

# Loopback only, whatever proxy the environment names.
_OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def answer(frames, timeout_reached):
    """A restarter answer body as the service writes it."""
    return (f"ID=7\nLast_Time=2024-05-01 12:00:00\nNow=2024-05-01 12:00:30\n"
            f"Timeout_reached={'true' if timeout_reached else 'false'}\n"
            f"SurfbarCode=e2e\nFrames={frames}")


def every_answer(frames, timeout_reached):
    return {"default": {"body": answer(frames, timeout_reached)}}


def pretty(record):
    """The files' JSON form: two blanks, UTF-8, no newline at the end."""
    return json.dumps(record, indent=2, ensure_ascii=False)


def until(probe, accept, timeout=STEP_TIMEOUT, what="value"):
    """Polls probe() until accept(value); fails with the last value seen."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if accept(value):
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: still {value!r} after {timeout} s")
        time.sleep(0.05)


def wait_until_page_ready(driver):
    """Waits until the page has finished its start sequence.

    The page sends get_stats and load_config while its module runs (before
    the load event), then is_autostart_enabled once load_config answered,
    then get_monitor_status once that answered, then subscribes to the tray
    events. Synchronous commands are answered in order, so once our own
    three calls have come back one after the other, the page's calls before
    them have been answered and their continuations have run.
    """
    deadline = time.monotonic() + 20
    while True:
        try:
            driver.execute_async("""
                const done = arguments[0];
                const poll = () => (document.readyState === 'complete' && window.bridge)
                    ? done(true) : setTimeout(poll, 20);
                poll();""")
            break
        except WebDriverError as e:
            # Attached while the window's first document gives way to the
            # page, WebKit now and then answers the script with an empty
            # "unknown error": the next try finds the page.
            if '"unknown error","message":""' not in str(e) or time.monotonic() > deadline:
                raise
            time.sleep(0.1)
    for command in ("load_config", "is_autostart_enabled", "get_monitor_status"):
        reply = driver.invoke(command)
        if not reply["ok"]:
            raise AssertionError(f"{command} failed: {reply}")


def processes_below(pid, accept):
    """PIDs below `pid` whose program's file name (bytes) `accept` takes."""
    found = []
    for child in descendants_of(pid):
        try:
            with open(f"/proc/{child}/cmdline", "rb") as f:
                program = f.read().split(b"\0")[0]
        except OSError:
            continue
        if accept(os.path.basename(program)):
            found.append(child)
    return found


def webkit_processes(pid):
    """PIDs of WebKit's helper processes (web, network) below `pid`."""
    return processes_below(pid, lambda name: name.startswith(b"WebKit"))


def listening(port):
    """Whether something accepts connections on 127.0.0.1:port."""
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 0.2):
        return True
    return False


def closed_port_url():
    """An https address on loopback where nothing listens."""
    return f"https://127.0.0.1:{free_port()}"


class FakeService:
    """tests/fake_service/fake_service.py as a child of the desktop."""

    def __init__(self, desktop, scenario=None):
        # It ends when its stdin closes, so it never outlives the desktop.
        self.proc = desktop.spawn([PYTHON, FAKE_SERVICE], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError("the fake service did not start")
        ready = json.loads(line)
        self.primary = ready["primary"]
        self.fallback = ready["fallback"]
        self.ca_file = ready["ca_file"]
        self.control = ready["control"]
        if scenario is not None:
            self.set_scenario(scenario)

    def _call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.control + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        with _OPENER.open(request, timeout=10) as reply:
            return json.loads(reply.read() or b"null")

    def set_scenario(self, scenario):
        self._call("POST", "/scenario", scenario)

    def stop(self):
        """Ends it the way it expects: end of file on its stdin."""
        if self.proc.poll() is None:
            self.proc.stdin.close()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.proc.wait(timeout=10)

    def requests(self, path=None):
        """HTTP requests seen, oldest first (connection events left out)."""
        return [r for r in self._call("GET", "/requests")
                if "path" in r and (path is None or r["path"] == path)]


class FakeBrowser:
    """A browser stand-in under a name no real program has: it appends its
    arguments to a log and sleeps until killed."""

    def __init__(self, directory):
        suffix = "".join(random.choices(string.ascii_lowercase + string.digits, k=6))
        self.name = "fkbr-" + suffix  # 11 bytes: pkill sees all of it
        self.path = os.path.join(directory, self.name)
        self.log = self.path + ".log"
        with open(self.path, "w", encoding="utf-8") as script:
            script.write(
                "#!/usr/bin/python3\n"
                "import json, os, sys, time\n"
                f"with open({self.log!r}, 'a', encoding='utf-8') as log:\n"
                "    log.write(json.dumps({'pid': os.getpid(), 'args': sys.argv[1:]}) + '\\n')\n"
                "while True:\n"
                "    time.sleep(3600)\n")
        os.chmod(self.path, 0o755)

    def calls(self):
        """[{"pid", "args"}] of every start, oldest first."""
        try:
            with open(self.log, encoding="utf-8") as log:
                return [json.loads(line) for line in log if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def running(self):
        """PIDs of live (not zombie) processes with this name."""
        return sorted(pid for pid, name, fields in process_stats()
                      if name == self.name and fields[0] not in ("Z", "X"))


HISTORY_TOGGLE = "[data-test=history-toggle]"


def saved_form(app):
    """prepare= for a case whose home holds a saved form with a fake browser
    (app.browser)."""
    app.browser = app.fake_browser()
    app.write_config("anna", "geheim", "custom", app.browser.path)


def saved_wish(app, code="geheim"):
    """prepare= for a case whose saved form starts monitoring with the
    program, on a fake browser (app.browser)."""
    app.browser = app.fake_browser()
    app.write_config("anna", code, "custom", app.browser.path, monitor_on_start=True)


def history_labels(app):
    """The open history's entries as shown, newest first."""
    return app.driver.execute(
        "return [...document.querySelectorAll('[data-test=history] .text-gray-600')]"
        ".map((label) => label.textContent)")


def is_running(app):
    """Whether the monitor runs, as get_monitor_status answers."""
    return app.driver.invoke("get_monitor_status")["value"]["is_running"]


class App:
    """One case's world: desktop, fake service, the program (attached to
    WebDriver through its inspector server) and a temporary home.

    service: "up" (the fake service), or "down" (both addresses on closed
    loopback ports). prepare(app) runs before the program starts, to put
    files into the home. env: more variables for the program. attach=False
    leaves WebDriver out until attach() (attaching needs the page, so it
    makes one). Keeps the program's output and, when the case fails,
    saves a screenshot, the output, the home's files and the service's
    records under $KR_E2E_ARTIFACTS/<case>/.
    """

    def __init__(self, test, *, scenario=None, service="up", args=(), tray=False,
                 prepare=None, env=None, notifications=False, attach=True):
        self.test = test
        self.scenario = scenario
        self.service_mode = service
        self.args = tuple(args)
        self.want_tray = tray
        self.prepare = prepare
        self.extra_env = dict(env or {})
        self.want_notifications = notifications
        self.notifications = None
        self.want_attach = attach
        self.desktop = None
        self.service = None
        self.tray = None
        self.tray_item = None
        self.driver = None
        self.program = None

    # ---- set-up and clean-up ----------------------------------------------------

    def __enter__(self):
        if not PROGRAM:
            raise RuntimeError("KR_PROGRAM names no program")
        self.desktop = Desktop()
        self.desktop.__enter__()
        try:
            self._start()
        except BaseException:
            self._finish(failed=True)
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        self._finish(failed=exc_type is not None)

    def _start(self):
        if self.prepare:
            self.prepare(self)
        if self.service_mode == "up":
            self.service = FakeService(self.desktop, self.scenario)
            primary, fallback = self.service.primary, self.service.fallback
            ca_file = self.service.ca_file
        else:
            primary, fallback, ca_file = closed_port_url(), closed_port_url(), ""
        self.primary = primary
        if self.want_tray:
            self.tray = self.desktop.start_tray_host()
        if self.want_notifications:
            self.notifications = self.desktop.start_notification_service()
        self.output_path = os.path.join(self.desktop.tmp, "program-output.txt")
        self.program = self.start_program(*self.args, base_url=primary,
                                          fallback_url=fallback, ca_file=ca_file)
        if self.want_tray:
            self.tray_item = self.tray.next_item(timeout=START_TIMEOUT)
        if self.want_attach:
            self.attach()

    def attach(self):
        """A WebDriver session on the program's page. A released page took
        its WebKit context, and the session on it, along: attach again."""
        self.driver = WebDriver(self.desktop, target=self.inspector)
        self.driver.attach()
        self.wait_until_page_ready()

    def start_program(self, *args, base_url, fallback_url, ca_file, inspector=True):
        env = dict(self.desktop.env, KLIVORA_BASE_URL=base_url,
                   KLIVORA_FALLBACK_BASE_URL=fallback_url, SSL_CERT_FILE=ca_file,
                   **self.extra_env)
        if inspector:
            port = free_port()
            self.inspector = f"127.0.0.1:{port}"
            env["WEBKIT_INSPECTOR_SERVER"] = self.inspector
        output = open(self.output_path, "ab")
        try:
            automation = ["--automation"] if inspector else []
            program = self.desktop.spawn([PROGRAM, *automation, *args], env=env,
                                         stdout=output, stderr=subprocess.STDOUT)
        finally:
            output.close()
        if inspector:
            wait_for(lambda: listening(port) or program.poll() is not None,
                     timeout=START_TIMEOUT, what="the program's inspector server")
            if program.poll() is not None:
                raise AssertionError(f"the program ended at start with {program.returncode}")
        return program

    def _finish(self, failed):
        try:
            if failed or os.environ.get("KR_E2E_KEEP"):
                self._save_artifacts()
        finally:
            try:
                if self.service:
                    self.service.stop()
            finally:
                self.desktop.__exit__(None, None, None)

    def _save_artifacts(self):
        if not ARTIFACTS:
            return
        folder = os.path.join(ARTIFACTS, self.test.id())
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)

        def attempt(name, action):
            try:
                action()
            except Exception:  # noqa: BLE001 - an artefact we cannot get is noted, not fatal
                with open(os.path.join(folder, "missing.txt"), "a", encoding="utf-8") as note:
                    note.write(f"{name}:\n{traceback.format_exc()}\n")

        def screenshot():
            with open(os.path.join(folder, "screenshot.png"), "wb") as f:
                f.write(self.driver.screenshot())

        def home_files():
            target = os.path.join(folder, "home")
            for name in (CONFIG_FILE, STATS_FILE, AUTOSTART_FILE):
                source = self.path(name)
                if os.path.exists(source):
                    os.makedirs(os.path.dirname(os.path.join(target, name)), exist_ok=True)
                    shutil.copyfile(source, os.path.join(target, name))

        def service_records():
            with open(os.path.join(folder, "service-requests.json"), "w",
                      encoding="utf-8") as f:
                json.dump(self.service._call("GET", "/requests"), f, indent=2,
                          ensure_ascii=False)

        def screen():
            subprocess.run(["import", "-window", "root", os.path.join(folder, "screen.png")],
                           env=self.desktop.env, check=True, timeout=30)

        def desktop_logs():
            # What the real desktop parts (panel, daemon, compositor) said.
            for name in os.listdir(self.desktop.tmp):
                if name.endswith("-output.txt") and name != "program-output.txt":
                    shutil.copyfile(os.path.join(self.desktop.tmp, name),
                                    os.path.join(folder, name))

        if self.driver and self.driver.session:
            attempt("screenshot", screenshot)
        if self.desktop.env.get("DISPLAY") and shutil.which("import"):
            attempt("screen", screen)
        attempt("desktop logs", desktop_logs)
        attempt("program output",
                lambda: shutil.copyfile(self.output_path,
                                        os.path.join(folder, "program-output.txt")))
        attempt("home files", home_files)
        if self.service:
            attempt("service records", service_records)

    # ---- the home directory ---------------------------------------------------

    @property
    def home(self):
        return self.desktop.home

    def path(self, name):
        return os.path.join(self.home, name)

    def read_json(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return json.load(f)

    def events(self):
        """Event names of the statistics file's history ([] when absent)."""
        try:
            return [entry["event"] for entry in self.read_json(STATS_FILE)["history"]]
        except FileNotFoundError:
            return []

    def wait_events(self, accept, what="the history", timeout=STEP_TIMEOUT):
        return until(self.events, accept, timeout=timeout, what=what)

    def fake_browser(self):
        return FakeBrowser(self.desktop.tmp)

    def write_config(self, username, code, browser="custom", custom_path="", **later_keys):
        """A configuration saved by an earlier run: the five keys of the
        first version, and any later ones given (monitor_on_start=True)."""
        with open(self.path(CONFIG_FILE), "w", encoding="utf-8") as f:
            f.write(pretty({"username": username, "rizarozud_code": code, "browser": browser,
                            "custom_browser_path": custom_path, "auto_start": False,
                            **later_keys}))
        os.chmod(self.path(CONFIG_FILE), 0o600)

    def output(self):
        """What the program wrote to stdout and stderr so far."""
        with open(self.output_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def settle(self):
        """One bridge round trip: calls the page sent before it are answered
        (synchronous commands are answered in order) and their continuations
        have run. Returns the statistics report."""
        reply = self.driver.invoke("get_stats")
        if not reply["ok"]:
            raise AssertionError(f"get_stats failed: {reply}")
        return reply["value"]

    def start_second_instance(self, *args):
        """Another start of the program on the same home; its Popen."""
        return self.start_program(*args, base_url=self.primary, fallback_url=self.primary,
                                  ca_file=self.service.ca_file if self.service else "",
                                  inspector=False)

    # ---- the page -------------------------------------------------------------

    def wait_until_page_ready(self):
        wait_until_page_ready(self.driver)

    def reload(self):
        self.driver.refresh()
        self.wait_until_page_ready()

    def webkit_processes(self):
        return webkit_processes(self.program.pid)

    def wait_page_released(self, timeout=STEP_TIMEOUT):
        until(self.webkit_processes, lambda found: found == [], timeout=timeout,
              what="WebKit's processes")

    def text(self, css):
        return self.driver.text(css)

    def wait_text(self, css, expected, timeout=STEP_TIMEOUT):
        return until(lambda: self.driver.text(css), lambda v: v == expected, timeout,
                     what=css)

    def error_text(self):
        found = self.driver.find_all(ERROR)
        return self.driver.text(ERROR) if found else None

    def wait_error(self, accept=None, timeout=STEP_TIMEOUT):
        """The error box's text once one is shown (and accept() holds)."""
        return until(self.error_text, lambda v: v is not None and (accept is None or accept(v)),
                     timeout, what="the error box")

    def type(self, css, text):
        self.driver.clear(css)
        self.driver.type(css, text)
        until(lambda: self.driver.prop(css, "value"), lambda v: v == text, what=css)

    def fill_form(self, username, code, browser="custom", custom_path=None):
        """Types like a user: an empty value is a field left alone."""
        for css, value in (("#username", username), ("#code", code)):
            if value:
                self.type(css, value)
        self.choose_browser(browser)
        if custom_path:
            self.type("#customPath", custom_path)

    def choose_browser(self, browser):
        self.driver.click(f"#browser option[value={browser}]")
        until(lambda: self.driver.prop("#browser", "value"), lambda v: v == browser,
              what="#browser")

    def click(self, css):
        self.driver.click(css)

    def form_enabled(self):
        return [self.driver.enabled(css) for css in FORM_CONTROLS]

    def buttons_enabled(self):
        """(Starten, Stoppen, Test)"""
        return tuple(self.driver.enabled(css) for css in (START_BUTTON, STOP_BUTTON, TEST_BUTTON))

    def counters(self):
        """(Neustarts, Prüfungen) as shown."""
        return (self.text("[data-test=restarts]"), self.text("[data-test=checks]"))

    def windows(self, visible_only=True):
        return self.desktop.windows(pid=self.program.pid, visible_only=visible_only)
