"""The window tells the truth while the monitor runs on its own: counters,
history and the last check follow the monitor's checks without a reload, a
reloaded page shows the run in progress and can end it, and a saved wish
starts monitoring together with the hidden program."""

import unittest

from e2e.app import (CONNECTION, FRAMES, HISTORY_TOGGLE, LAST_CHECK, START_BUTTON, STATUS,
                     STEP_TIMEOUT, STOP_BUTTON, TIME_OF_DAY, App, answer, every_answer,
                     history_labels, is_running, saved_form, until)

# The monitor's second check comes one real interval after its first.
NEXT_CHECK_TIMEOUT = 60 + STEP_TIMEOUT


def last_check_shown(app):
    return until(lambda: app.text(LAST_CHECK), lambda v: v != "-", what="the last check")


class Live(unittest.TestCase):
    def test_counters_history_and_last_check_follow_the_monitor(self):
        # The monitor's first check and the page's own (in either order)
        # report 4 frames; the monitor's next check reports the timeout.
        quiet = {"body": answer(4, False)}
        scenario = {"servers": {"primary": {
            "steps": [quiet, quiet, {"body": answer(8, True)}], "default": quiet}}}
        with App(self, scenario=scenario) as app:
            browser = app.fake_browser()
            app.fill_form("anna", "geheim", "custom", browser.path)
            app.click(START_BUTTON)

            # Only the monitor's checks count.
            until(app.counters, lambda shown: shown == ("0", "1"), what="the counters")
            app.wait_text(FRAMES, "4")
            first_check = last_check_shown(app)
            app.click(HISTORY_TOGGLE)
            until(lambda: history_labels(app),
                  lambda labels: labels == ["✓ Geprüft", "▶ Gestartet"], what="the history")

            until(app.counters, lambda shown: shown == ("1", "2"), timeout=NEXT_CHECK_TIMEOUT,
                  what="the counters after the next check")
            until(lambda: history_labels(app),
                  lambda labels: labels == ["🔄 Neustart", "✓ Geprüft", "✓ Geprüft", "▶ Gestartet"],
                  what="the history after the restart")
            app.wait_text(FRAMES, "8")
            app.wait_text("[data-test=timeout] .text-sm", "Timeout - Browser wird neu gestartet")
            next_check = app.text(LAST_CHECK)
            self.assertRegex(next_check, TIME_OF_DAY)
            self.assertNotEqual(next_check, first_check)
            self.assertEqual(app.text(STATUS), "▶ Läuft")
            self.assertEqual(len(browser.calls()), 1)

    def test_a_reloaded_page_shows_the_run_and_ends_it(self):
        with App(self, prepare=saved_form, tray=True,
                 scenario=every_answer(frames=6, timeout_reached=False)) as app:
            for stop in (lambda: app.tray.click(app.tray_item, "Stoppen"),
                         lambda: app.click(STOP_BUTTON)):
                app.click(START_BUTTON)
                app.wait_events(lambda events: events[-2:] == ["start", "check"])
                until(lambda: app.driver.invoke("get_monitor_status")["value"]["last_check"],
                      bool, what="the monitor's last check")

                # As after a crash of the page's process: the page starts afresh.
                app.reload()
                app.wait_text(STATUS, "▶ Läuft")
                self.assertEqual(app.text(FRAMES), "6")
                self.assertRegex(app.text(LAST_CHECK), TIME_OF_DAY)
                self.assertEqual(app.text(CONNECTION), "Verbindung: OK")
                until(app.buttons_enabled, lambda v: v == (False, True, True), what="buttons")

                stop()
                app.wait_text(STATUS, "⏹ Gestoppt")
                app.wait_events(lambda events: events[-1:] == ["stop"])
                self.assertFalse(is_running(app))
                until(app.buttons_enabled, lambda v: v == (True, False, True), what="buttons")
            self.assertEqual(app.events(), ["start", "check", "stop"] * 2)

    def test_monitor_on_start_runs_the_first_check_with_no_click(self):
        def saved_wish(app):
            app.browser = app.fake_browser()
            app.write_config("anna", "geheim", "custom", app.browser.path, monitor_on_start=True)

        with App(self, prepare=saved_wish, tray=True, args=("--minimized",),
                 scenario=every_answer(frames=5, timeout_reached=False)) as app:
            app.wait_events(lambda events: events == ["start", "check"])
            self.assertTrue(is_running(app))
            self.assertEqual(app.windows(), [])
            # The hidden page shows the run it did not start.
            app.wait_text(STATUS, "▶ Läuft")
            app.wait_text(FRAMES, "5")
            self.assertRegex(last_check_shown(app), TIME_OF_DAY)
            until(app.counters, lambda shown: shown == ("0", "1"), what="the counters")
            # The monitor's check alone: the page made none of its own.
            self.assertEqual(len(app.service.requests("/restarterzugriff")), 1)

            app.tray.click(app.tray_item, "Stoppen")
            app.wait_events(lambda events: events == ["start", "check", "stop"])
            self.assertFalse(is_running(app))


if __name__ == "__main__":
    unittest.main()
