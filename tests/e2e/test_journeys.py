"""The main journeys: first start, starting from the form, a reported timeout
that restarts the browser, stopping."""

import os
import stat
import unittest

from e2e import (AUTOSTART_FILE, CONFIG_FILE, CONNECTION, FRAMES, LAST_CHECK, START_BUTTON,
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
                    "custom_browser_path": browser.path, "auto_start": False}))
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


if __name__ == "__main__":
    unittest.main()
