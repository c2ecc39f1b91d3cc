"""A demonstration run: the program against the local fake restarter service,
with a harmless fake browser and a temporary home, so the user's own files and
browsers are never touched.

On a desktop ($DISPLAY set) the window opens with the form already filled in:
press "Starten". Without a display (or with --headless) the demo runs on its
own Xvfb, presses "Starten" through WebDriver, waits for the first browser
restart and saves screenshots. Everything it started ends when it is done or
interrupted (Ctrl-C).
"""

import argparse
import json
import os
import signal
import sys
import time

from e2e.app import (CONFIG_FILE, STATS_FILE, STATUS, FakeBrowser, FakeService, answer, listening,
                     pretty, wait_until_page_ready)
from e2e.harness import Desktop, WebDriver, free_port, wait_for

# The page's own check at start and the monitor's first check are requests 1
# and 2; the monitor checks every 60 s, so every 4th request answering
# "timeout reached" makes the monitor's third check (about 2 minutes after
# "Starten") restart the browser, and then every fourth minute.
EVERY = 4
SCENARIO = {"servers": {"primary": {
    "every": {"n": EVERY, "step": {"body": answer(frames=0, timeout_reached=True)}},
    "default": {"body": answer(frames=27, timeout_reached=False)},
}}}
HEADLESS_LIMIT = 300  # seconds to wait for the first restart without a display


def say(text):
    print(f"[demo {time.strftime('%H:%M:%S')}] {text}", flush=True)


class Watch:
    """Prints new history entries and fake-browser starts as they appear."""

    def __init__(self, home, browser):
        self.stats = os.path.join(home, STATS_FILE)
        self.browser = browser
        self.seen_entries = 0
        self.seen_launches = 0

    def poll(self):
        """Returns the number of restarts recorded so far."""
        try:
            with open(self.stats, encoding="utf-8") as f:
                history = json.load(f)["history"]
        except (OSError, ValueError, KeyError):
            history = []
        for entry in history[self.seen_entries:]:
            details = f" ({entry['details']})" if entry.get("details") else ""
            say(f"history: {entry['event']}{details}")
        self.seen_entries = max(self.seen_entries, len(history))
        launches = self.browser.calls()
        for call in launches[self.seen_launches:]:
            say(f"fake browser started, pid {call['pid']}: {' '.join(call['args'])}")
        self.seen_launches = len(launches)
        return sum(1 for entry in history if entry["event"] == "restart")


def start_program(desktop, program, service, automation):
    env = dict(desktop.env, KLIVORA_BASE_URL=service.primary,
               KLIVORA_FALLBACK_BASE_URL=service.fallback, SSL_CERT_FILE=service.ca_file)
    argv = [program]
    inspector = None
    if automation:
        inspector = f"127.0.0.1:{free_port()}"
        env["WEBKIT_INSPECTOR_SERVER"] = inspector
        argv.append("--automation")
    return desktop.spawn(argv, env=env), inspector


def run_on_display(desktop, program, service, watch):
    proc, _ = start_program(desktop, program, service, automation=False)
    say("The window shows a filled-in form. Press \"Starten\".")
    say("The first check runs at once; about 2 minutes later the service reports a")
    say("timeout and the fake browser is killed and started again (then every 4 minutes).")
    say("Quit with the tray's \"Beenden\" or Ctrl-C here.")
    while proc.poll() is None:
        watch.poll()
        time.sleep(0.5)
    watch.poll()
    say(f"the program ended with status {proc.returncode}")


def run_headless(desktop, program, service, watch, out):
    proc, inspector = start_program(desktop, program, service, automation=True)
    port = int(inspector.split(":")[1])
    wait_for(lambda: listening(port) or proc.poll() is not None, timeout=60,
             what="the program")
    if proc.poll() is not None:
        raise SystemExit(f"the program ended at start with status {proc.returncode}")
    driver = WebDriver(desktop, target=inspector)
    driver.attach()
    wait_until_page_ready(driver)
    say("no display: running on a private Xvfb; pressing \"Starten\" through WebDriver")
    driver.click("button.btn-success")
    wait_for(lambda: driver.text(STATUS) == "▶ Läuft", timeout=60, what="the running state")
    os.makedirs(out, exist_ok=True)
    shots = [save_screenshot(driver, out, "1-started.png")]
    say("started; the first restart is due with the monitor's third check, in about 2 minutes")
    deadline = time.monotonic() + HEADLESS_LIMIT
    while watch.poll() == 0:
        if proc.poll() is not None:
            raise SystemExit(f"the program ended with status {proc.returncode}")
        if time.monotonic() > deadline:
            raise SystemExit(f"no restart within {HEADLESS_LIMIT} s")
        time.sleep(0.5)
    # A reload shows the monitor's counts; the opened history shows the entries.
    driver.refresh()
    wait_until_page_ready(driver)
    driver.click("[data-test=history-toggle]")
    driver.execute("document.querySelector('[data-test=history]').scrollIntoView(false)")
    shots.append(save_screenshot(driver, out, "2-after-restart.png"))
    for shot in shots:
        say(f"screenshot: {shot}")


def save_screenshot(driver, out, name):
    path = os.path.join(out, name)
    with open(path, "wb") as f:
        f.write(driver.screenshot())
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the built klivora-rizarozud")
    parser.add_argument("--out", required=True, help="folder for the screenshots (headless)")
    parser.add_argument("--headless", action="store_true",
                        help="use a private Xvfb even when a display exists")
    args = parser.parse_args()
    headless = args.headless or not os.environ.get("DISPLAY")

    # Ctrl-C (even when started from a shell that ignores it for background
    # jobs) and a polite kill both end the demo through the clean-up below.
    def interrupt(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGINT, interrupt)
    signal.signal(signal.SIGTERM, interrupt)
    interrupted = False
    try:
        with Desktop(use_own_display=not headless) as desktop:
            service = FakeService(desktop, SCENARIO)
            browser = FakeBrowser(desktop.tmp)
            try:
                with open(os.path.join(desktop.home, CONFIG_FILE), "w", encoding="utf-8") as f:
                    f.write(pretty({"username": "demo user", "rizarozud_code": "demo-code",
                                    "browser": "custom", "custom_browser_path": browser.path,
                                    "auto_start": False}))
                os.chmod(os.path.join(desktop.home, CONFIG_FILE), 0o600)
                say(f"fake service: {service.primary} (fallback {service.fallback}); "
                    f"every {EVERY}th request reports a timeout")
                say(f"temporary home: {desktop.home}")
                say(f"fake browser: {browser.path} (log: {browser.log})")
                # Stands for the Surfbar the user already has open.
                desktop.spawn([browser.path, "already-open-surfbar"])
                watch = Watch(desktop.home, browser)
                if headless:
                    run_headless(desktop, args.program, service, watch, args.out)
                else:
                    run_on_display(desktop, args.program, service, watch)
            finally:
                service.stop()
        # The desktop has ended the program, the service, the fake browsers
        # (detached ones came to it as orphans) and, without a display, Xvfb.
    except KeyboardInterrupt:
        interrupted = True
    say("everything the demo started has ended" + (" (interrupted)" if interrupted else ""))
    if interrupted:
        sys.exit(130)


if __name__ == "__main__":
    main()
