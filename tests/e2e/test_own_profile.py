"""The Surfbar in a browser instance of its own, with Debian's real browsers:
a restart ends that instance and starts it again on the Surfbar address,
while a window of the same browser on another profile, started by the test,
stays open. Each case runs as PID 1 of a private PID namespace, so nothing
outside it can be reached; the profiles trust the test's certificate
authority through their NSS databases."""

import os
import shutil
import subprocess
import tempfile
import unittest

from e2e.app import START_BUTTON, App, every_answer, until
from e2e.harness import process_stats

SURFBAR = "/surfbar/anna"


def arguments(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return []


def alive(pid):
    return any(found == pid and fields[0] not in ("Z", "X")
               for found, _, fields in process_stats())


def zombies_of(parent):
    """Ended children of `parent` that nobody reaped."""
    return [pid for pid, _, fields in process_stats()
            if fields[0] == "Z" and int(fields[1]) == parent]


def session_leaders_naming(folder):
    """Live processes that lead their own session and name `folder` on their
    command line: the instances started on that profile."""
    found = []
    for pid, _, fields in process_stats():
        if fields[0] not in ("Z", "X") and int(fields[3]) == pid and \
                any(folder in a for a in arguments(pid)):
            found.append(pid)
    return sorted(found)


def trust(database, ca_file):
    os.makedirs(database, mode=0o700, exist_ok=True)
    subprocess.run(["certutil", "-N", "-d", f"sql:{database}", "--empty-password"], check=True,
                   capture_output=True)
    subprocess.run(["certutil", "-A", "-d", f"sql:{database}", "-n", "kr-test-ca", "-t", "C,,",
                    "-i", ca_file], check=True, capture_output=True)


class OwnProfile(unittest.TestCase):
    def run_case(self, browser, kind, other_argv):
        if not shutil.which(browser) or not shutil.which("certutil"):
            self.skipTest(f"{browser} and certutil are installed by scripts/install-deps")
        bin_dir = tempfile.mkdtemp(prefix="kr-bin-")
        self.addCleanup(shutil.rmtree, bin_dir, True)
        if kind == "chrome" and os.getuid() == 0:
            # Chromium refuses root without it, and the test's namespace is root.
            with open(os.path.join(bin_dir, "chromium"), "w", encoding="utf-8") as f:
                f.write('#!/bin/sh\nexec /usr/bin/chromium --no-sandbox "$@"\n')
            os.chmod(os.path.join(bin_dir, "chromium"), 0o755)

        def prepare(app):
            app.write_config("anna", "geheim", kind, own_browser_profile=True)

        path = bin_dir + ":" + os.environ.get("PATH", "/usr/bin:/bin")
        with App(self, prepare=prepare, scenario=every_answer(5, False),
                 env={"KLIVORA_CHECK_INTERVAL": "2", "PATH": path}) as app:
            profile = os.path.join(app.home, ".local/share/klivora-rizarozud/profiles", kind)
            other = os.path.join(app.desktop.tmp, "other-profile")
            os.makedirs(other)
            if kind == "firefox":
                trust(profile, app.service.ca_file)
            else:
                trust(os.path.join(app.home, ".pki/nssdb"), app.service.ca_file)
            # The user's own window of the same browser, on another profile.
            env = dict(app.desktop.env, PATH=path)
            window = app.desktop.spawn([*other_argv(other), "about:blank"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            app.click(START_BUTTON)
            first = until(lambda: session_leaders_naming(profile), lambda found: len(found) == 1,
                          timeout=60, what="the Surfbar's instance")[0]
            self.assertIn(app.primary + SURFBAR, arguments(first))
            until(lambda: len(app.service.requests(SURFBAR)), lambda n: n >= 1, timeout=60,
                  what="the Surfbar's page loaded through the test's authority")
            loads = len(app.service.requests(SURFBAR))

            app.service.set_scenario(every_answer(0, True))
            app.wait_events(lambda events: "restart" in events, timeout=30)
            app.service.set_scenario(every_answer(5, False))
            again = until(lambda: session_leaders_naming(profile),
                          lambda found: len(found) == 1 and found[0] != first, timeout=60,
                          what="the Surfbar's instance started again")[0]
            self.assertFalse(alive(first))
            self.assertIn(app.primary + SURFBAR, arguments(again))
            until(lambda: len(app.service.requests(SURFBAR)), lambda n: n > loads, timeout=60,
                  what="the Surfbar's page loaded again")
            self.assertTrue(alive(window.pid), "the user's other window was ended")
            self.assertIsNone(window.poll())
            # What the old instance's helpers left to the program is reaped.
            until(lambda: zombies_of(app.program.pid), lambda found: not found,
                  what="no zombie below the program")

    def test_firefox_esr(self):
        self.run_case("firefox-esr", "firefox",
                      lambda folder: ["firefox-esr", "--no-remote", "--profile", folder])

    def test_chromium(self):
        self.run_case("chromium", "chrome",
                      lambda folder: ["chromium", "--user-data-dir=" + folder, "--no-first-run"])
