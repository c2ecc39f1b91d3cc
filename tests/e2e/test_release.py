"""The page lives only while it is needed: a hidden window lets go of its page
(its window process ends, WebKit's processes with it) after a short
KLIVORA_RELEASE_AFTER, and "Anzeigen" brings back the page as it was left;
the tray starts the monitor with no page, and a minimized start makes none
until the window is shown. A window process that is killed takes nothing
with it, and the program itself never maps WebKit."""

import datetime
import os
import signal
import time
import unittest

from e2e.app import (CONFIG_FILE, CONNECTION, FRAMES, HISTORY_TOGGLE, LAST_CHECK, START_BUTTON,
                     START_TIMEOUT, STATS_FILE, STATUS, STOP_BUTTON, App, every_answer,
                     history_labels, is_running, processes_below, saved_form, until)

RELEASE_AFTER = {"KLIVORA_RELEASE_AFTER": "2"}
CHECKS = "[data-test=checks]"


def window_processes(app):
    """The program's window processes (alive or not yet reaped)."""
    return processes_below(app.program.pid, lambda name: name == b"klivora-rizarozud-window")


class Release(unittest.TestCase):
    def open(self, **options):
        return App(self, tray=True, prepare=saved_form, env=RELEASE_AFTER,
                   scenario=every_answer(frames=4, timeout_reached=False), **options)

    def hide_and_wait_for_release(self, app):
        [window] = app.windows()
        app.desktop.request_close(window)
        until(app.windows, lambda found: found == [], what="the window hidden")
        self.assertTrue(app.webkit_processes(), "the page went at once")
        app.wait_page_released()
        self.assertIsNone(app.program.poll())

    def show_again(self, app):
        app.tray.click(app.tray_item, "Anzeigen")
        until(app.windows, lambda found: len(found) == 1, what="the window shown")
        app.attach()

    def test_a_released_page_comes_back_as_it_was_left(self):
        with self.open() as app:
            # A running monitor, its counters and the open history.
            app.click(START_BUTTON)
            app.wait_events(lambda events: events == ["start", "check"])
            until(app.counters, lambda shown: shown == ("0", "1"), what="the counters")
            app.wait_text(FRAMES, "4")
            last_check = until(lambda: app.text(LAST_CHECK), lambda v: v != "-",
                               what="the last check")
            app.click(HISTORY_TOGGLE)
            until(lambda: history_labels(app), lambda v: v == ["✓ Geprüft", "▶ Gestartet"],
                  what="the history")

            self.hide_and_wait_for_release(app)
            self.show_again(app)

            self.assertEqual(app.text(STATUS), "▶ Läuft")
            self.assertEqual(app.counters(), ("0", "1"))
            self.assertEqual(app.text(LAST_CHECK), last_check)
            self.assertEqual(app.text(FRAMES), "4")
            self.assertEqual(app.text(CONNECTION), "Verbindung: OK")
            self.assertEqual(history_labels(app), ["✓ Geprüft", "▶ Gestartet"])
            self.assertEqual(app.driver.prop("#username", "value"), "anna")

            # Stopped, with an edit that was never saved.
            app.click(STOP_BUTTON)
            app.wait_events(lambda events: events == ["start", "check", "stop"])
            app.wait_text(STATUS, "⏹ Gestoppt")
            app.type("#username", "berta ungespeichert")

            self.hide_and_wait_for_release(app)
            self.show_again(app)

            self.assertEqual(app.driver.prop("#username", "value"), "berta ungespeichert")
            self.assertEqual(app.read_json(CONFIG_FILE)["username"], "anna")
            self.assertEqual(app.text(STATUS), "⏹ Gestoppt")
            self.assertEqual(history_labels(app), ["⏹ Gestoppt", "✓ Geprüft", "▶ Gestartet"])
            self.assertEqual(app.text(LAST_CHECK), last_check)

    def test_starten_with_no_page_starts_the_saved_form_and_lets_the_page_go_again(self):
        with self.open(args=("--minimized",), attach=False) as app:
            time.sleep(1.0)
            self.assertEqual(app.webkit_processes(), [])

            app.tray.click(app.tray_item, "Starten")
            # The page's own sequence: saved, started, its own check made.
            app.wait_events(lambda events: events == ["start", "check"])
            until(lambda: len(app.service.requests("/restarterzugriff")), lambda n: n == 2,
                  what="the monitor's check and the page's")
            app.wait_page_released()
            self.assertEqual(app.windows(), [])
            self.assertEqual(app.read_json(CONFIG_FILE)["username"], "anna")

            app.tray.click(app.tray_item, "Anzeigen")
            until(app.windows, lambda found: len(found) == 1, what="the window shown")
            app.attach()
            self.assertTrue(is_running(app))
            self.assertEqual(app.text(STATUS), "▶ Läuft")
            self.assertEqual(app.text(CONNECTION), "Verbindung: OK")
            self.assertEqual(app.text(FRAMES), "4")

            # "Stoppen" with no page, too.
            self.hide_and_wait_for_release(app)
            app.tray.click(app.tray_item, "Stoppen")
            app.wait_events(lambda events: events == ["start", "check", "stop"])
            app.wait_page_released()

    def test_checks_made_while_the_page_is_released_are_on_the_next_page(self):
        # While there is no page, nobody is told of an ordinary check: what
        # the checks left is kept for the next page to read.
        with App(self, tray=True, prepare=saved_form,
                 env=dict(RELEASE_AFTER, KLIVORA_CHECK_INTERVAL="1"),
                 scenario=every_answer(frames=4, timeout_reached=False)) as app:
            app.click(START_BUTTON)
            app.wait_events(lambda events: events[:2] == ["start", "check"])
            last_check = until(lambda: app.text(LAST_CHECK), lambda v: v != "-",
                               what="the last check")
            self.hide_and_wait_for_release(app)
            released = datetime.datetime.now(datetime.timezone.utc)
            checks = lambda: app.read_json(STATS_FILE)["total_checks"]  # noqa: E731
            seen = checks()
            made = until(checks, lambda n: n >= seen + 2, timeout=20,
                         what="two checks while released")

            self.show_again(app)
            until(app.counters, lambda shown: int(shown[1]) >= made, what="the counters")
            self.assertNotEqual(app.text(LAST_CHECK), last_check)
            status = app.driver.invoke("get_monitor_status")["value"]
            self.assertGreater(datetime.datetime.fromisoformat(status["last_check"]), released)
            self.assertEqual(app.text(STATUS), "▶ Läuft")
            self.assertEqual(app.text(CONNECTION), "Verbindung: OK")

    def test_a_minimized_start_has_no_webkit_process_until_shown(self):
        # Release off (automation's default): the page stays once made.
        with App(self, tray=True, prepare=saved_form, args=("--minimized",), attach=False,
                 scenario=every_answer(frames=4, timeout_reached=False)) as app:
            until(lambda: app.windows(visible_only=False), bool, what="the hidden window")
            time.sleep(2.0)
            self.assertEqual(app.webkit_processes(), [])
            self.assertEqual(app.windows(), [])

            app.tray.click(app.tray_item, "Anzeigen")
            until(app.windows, lambda found: len(found) == 1, timeout=START_TIMEOUT,
                  what="the window shown")
            until(app.webkit_processes, bool, what="WebKit's processes")
            app.attach()
            self.assertEqual(app.driver.prop("#username", "value"), "anna")
            self.assertEqual(app.text(STATUS), "⏹ Gestoppt")

    def test_a_kept_hidden_page_shows_the_checks_it_missed_as_soon_as_it_is_shown(self):
        # Release off: the hidden page stays. The checks made meanwhile are
        # on screen when it is shown, well before the monitor's next one.
        with App(self, tray=True, prepare=saved_form, env={"KLIVORA_CHECK_INTERVAL": "5"},
                 scenario=every_answer(frames=4, timeout_reached=False)) as app:
            app.click(START_BUTTON)
            app.wait_events(lambda events: events == ["start", "check"])
            [window] = app.windows()
            app.desktop.request_close(window)
            until(app.windows, lambda found: found == [], what="the window hidden")
            checks = lambda: app.read_json(STATS_FILE)["total_checks"]  # noqa: E731
            seen = checks()
            made = until(checks, lambda n: n > seen + 1, timeout=20,
                         what="two checks while hidden")

            app.tray.click(app.tray_item, "Anzeigen")
            until(app.windows, lambda found: len(found) == 1, what="the window shown")
            until(app.counters, lambda shown: shown == ("0", str(made)), timeout=2.5,
                  what="the counters of the checks made while hidden")
            self.assertEqual(app.text(STATUS), "▶ Läuft")

    def test_a_page_that_crashed_while_hidden_comes_back_with_the_next_show(self):
        # Release off: the page would stay, but its process is gone.
        with App(self, tray=True, prepare=saved_form,
                 scenario=every_answer(frames=4, timeout_reached=False)) as app:
            app.type("#username", "berta ungespeichert")
            [window] = app.windows()
            app.desktop.request_close(window)
            until(app.windows, lambda found: found == [], what="the window hidden")
            web = [pid for pid in app.webkit_processes() if is_web_process(pid)]
            self.assertEqual(len(web), 1)
            os.kill(web[0], signal.SIGKILL)
            until(lambda: [pid for pid in app.webkit_processes() if is_web_process(pid)],
                  lambda found: found == [], what="the web process gone")
            # Not loaded again while nobody looks.
            time.sleep(2.0)
            self.assertEqual([pid for pid in app.webkit_processes() if is_web_process(pid)], [])

            app.tray.click(app.tray_item, "Anzeigen")
            until(app.windows, lambda found: len(found) == 1, what="the window shown")
            until(lambda: [pid for pid in app.webkit_processes() if is_web_process(pid)], bool,
                  what="a new web process")
            # WebDriver ended its session with the crash.
            app.attach()
            # The saved form: the edit went down with the process.
            self.assertEqual(app.driver.prop("#username", "value"), "anna")
            self.assertEqual(app.text(STATUS), "⏹ Gestoppt")

    def test_a_killed_window_process_takes_nothing_with_it(self):
        with App(self, tray=True, prepare=saved_form,
                 env=dict(RELEASE_AFTER, KLIVORA_CHECK_INTERVAL="1"),
                 scenario=every_answer(frames=4, timeout_reached=False)) as app:
            app.click(START_BUTTON)
            app.wait_events(lambda events: events[:2] == ["start", "check"])
            [window] = window_processes(app)
            os.kill(window, signal.SIGKILL)
            # The monitor goes on checking, and says what happened.
            seen = len(app.service.requests("/restarterzugriff"))
            until(lambda: len(app.service.requests("/restarterzugriff")),
                  lambda n: n >= seen + 2, what="checks after the window died")
            until(app.output, lambda out: "the window process ended by signal 9" in out,
                  what="the log line")
            self.assertIsNone(app.program.poll())

            # "Anzeigen" brings a new window that tells the truth.
            app.tray.click(app.tray_item, "Anzeigen")
            until(app.windows, lambda found: len(found) == 1, what="the window shown")
            app.attach()
            app.wait_text(STATUS, "▶ Läuft")
            until(lambda: int(app.text(CHECKS)), lambda n: n >= 3, what="the counters")

            # Released, nothing of the window is left, and the program, after
            # checks by the dozen, never mapped WebKit, nor libcurl: each check
            # was a helper's.
            self.hide_and_wait_for_release(app)
            until(lambda: window_processes(app), lambda found: found == [],
                  what="the window process ended")
            with open(f"/proc/{app.program.pid}/maps", encoding="utf-8") as f:
                maps = f.read()
            self.assertNotIn("libwebkit2gtk", maps)
            self.assertNotIn("libcurl", maps)


def is_web_process(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0].endswith(b"WebKitWebProcess")
    except OSError:
        return False


if __name__ == "__main__":
    unittest.main()
