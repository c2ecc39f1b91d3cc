"""The main journeys: first start, starting from the form, a reported timeout
that restarts the browser, stopping."""

import os
import signal
import stat
import unittest

from e2e.app import (AUTOSTART_FILE, CONFIG_FILE, CONNECTION, FRAMES, LAST_CHECK, START_BUTTON,
                     STATS_FILE, STATUS, STEP_TIMEOUT, STOP_BUTTON, TIME_OF_DAY, App, every_answer,
                     pretty, until)


class Journeys(unittest.TestCase):
    def test_first_start_shows_an_empty_form_and_writes_nothing(self):
        with App(self) as app:
            driver = app.driver
            self.assertEqual([driver.prop(css, "value") for css in ("#username", "#code")],
                             ["", ""])
            self.assertEqual(driver.prop("#browser", "value"), "firefox")
            self.assertEqual(driver.find_all("#customPath"), [])
            self.assertFalse(driver.prop("#autostart", "checked"))
            self.assertEqual(app.text(STATUS), "⏹ Gestoppt")
            self.assertEqual([app.text(css) for css in (CONNECTION, LAST_CHECK, FRAMES)],
                             ["-", "-", "-"])
            self.assertEqual(app.counters(), ("0", "0"))
            self.assertEqual(app.text("[data-test=uptime]"), "-")
            self.assertEqual(app.buttons_enabled(), (True, False, True))
            self.assertIsNone(app.error_text())
            for name in (CONFIG_FILE, STATS_FILE, AUTOSTART_FILE):
                self.assertFalse(os.path.exists(app.path(name)), name)

    def test_start_from_the_form_then_stop(self):
        with App(self, scenario=every_answer(frames=12, timeout_reached=False)) as app:
            browser = app.fake_browser()
            app.fill_form("anna", "geheim&1", "custom", browser.path)
            app.click(START_BUTTON)

            app.wait_text(STATUS, "▶ Läuft")
            app.wait_text(CONNECTION, "Verbindung: OK")
            app.wait_text(FRAMES, "12")
            last_check = app.text(LAST_CHECK)
            self.assertRegex(last_check, TIME_OF_DAY)
            self.assertEqual(app.form_enabled(), [False, False, False])
            self.assertFalse(app.driver.enabled("#customPath"))
            until(app.buttons_enabled, lambda v: v == (False, True, True), what="buttons")
            self.assertIsNone(app.error_text())

            with open(app.path(CONFIG_FILE), "rb") as f:
                self.assertEqual(f.read().decode(), pretty({
                    "username": "anna", "rizarozud_code": "geheim&1", "browser": "custom",
                    "custom_browser_path": browser.path, "auto_start": False,
                    "monitor_on_start": False, "notify_problems": True,
                    "own_browser_profile": False}))
            self.assertEqual(stat.S_IMODE(os.stat(app.path(CONFIG_FILE)).st_mode), 0o600)
            # The monitor's first check follows at once; no restart was asked for.
            app.wait_events(lambda events: events == ["start", "check"])
            self.assertEqual(browser.calls(), [])

            app.click(STOP_BUTTON)
            app.wait_text(STATUS, "⏹ Gestoppt")
            app.wait_events(lambda events: events == ["start", "check", "stop"])
            until(app.buttons_enabled, lambda v: v == (True, False, True), what="buttons")
            self.assertEqual(app.form_enabled(), [True, True, True])
            self.assertEqual(app.text(CONNECTION), "-")
            self.assertEqual(app.text(LAST_CHECK), last_check)
            self.assertEqual(app.text(FRAMES), "12")

    def test_reported_timeout_restarts_the_browser(self):
        with App(self, scenario=every_answer(frames=3, timeout_reached=True)) as app:
            browser = app.fake_browser()
            # The user's Surfbar browser, already open before the start.
            opened_before = app.desktop.spawn([browser.path, "opened-by-the-user"])
            until(browser.calls, lambda calls: len(calls) == 1, what="the first browser")

            app.fill_form("max müller", "c0de ü", "custom", browser.path)
            app.click(START_BUTTON)

            app.wait_events(lambda events: events == ["start", "check", "restart"])
            self.assertEqual(opened_before.wait(timeout=STEP_TIMEOUT), -signal.SIGKILL)
            calls = until(browser.calls, lambda calls: len(calls) == 2, what="the relaunch")
            self.assertEqual(calls[1]["args"], [app.primary + "/surfbar/max%20m%C3%BCller"])
            self.assertEqual(browser.running(), [calls[1]["pid"]])
            history = app.read_json(STATS_FILE)["history"]
            self.assertEqual([entry["details"] for entry in history],
                             [None, "Frames: 3", "Browser neu gestartet"])
            app.wait_text("[data-test=timeout] .text-sm", "Timeout - Browser wird neu gestartet")
            app.wait_text(FRAMES, "3")

            # The service saw the page's and the monitor's checks with the
            # user's own values.
            requests = until(lambda: app.service.requests("/restarterzugriff"),
                             lambda seen: len(seen) >= 2, what="status requests")
            for request in requests:
                self.assertEqual(request["server"], "primary")
                self.assertEqual(request["query"], {"username": "max müller", "code": "c0de ü"})
                self.assertEqual(request["raw_query"], "username=max%20m%C3%BCller&code=c0de%20%C3%BC")

            # The counters are the monitor's, without a reload: its one
            # check so far, and the restart (the page's own check is not counted).
            until(app.counters, lambda shown: shown == ("1", "1"), what="the counters")

    def test_the_statistics_file_holds_the_entry_once_a_start_or_stop_is_answered(self):
        # The window's own calls, read from the disk the moment they are
        # answered, on a slow disk: the file never lags behind an answer.
        slow_disk = {"LD_PRELOAD": os.environ["KR_SLOW_FSYNC"], "KR_FSYNC_DELAY_MS": "100"}
        with App(self, scenario=every_answer(frames=3, timeout_reached=False),
                 env=slow_disk) as app:
            browser = app.fake_browser()
            start = {"username": "anna", "code": "c0de", "browser": "custom",
                     "customPath": browser.path}
            for round_ in range(1, 6):
                self.assertEqual(app.driver.invoke("start_monitoring", start), {"ok": True, "value": None})
                self.assertEqual(app.events().count("start"), round_)
                self.assertEqual(app.driver.invoke("stop_monitoring"), {"ok": True, "value": None})
                self.assertEqual(app.events().count("stop"), round_)


if __name__ == "__main__":
    unittest.main()
