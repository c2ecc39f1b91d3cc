"""The tray menu, through a stand-in desktop panel on the private bus:
"Starten" and "Stoppen" reach the page, "Beenden" ends a running program."""

import unittest

from e2e.app import START_TIMEOUT, STATUS, App, every_answer, is_running, saved_form


class Tray(unittest.TestCase):
    def open(self):
        return App(self, tray=True, prepare=saved_form,
                   scenario=every_answer(frames=4, timeout_reached=False))

    def test_starten_and_stoppen_run_the_pages_sequences(self):
        with self.open() as app:
            app.tray.click(app.tray_item, "Starten")
            app.wait_text(STATUS, "▶ Läuft")
            app.wait_events(lambda events: events == ["start", "check"])

            # Starting again while running is ignored by the page.
            app.tray.click(app.tray_item, "Starten")
            app.settle()
            self.assertIsNone(app.error_text())
            self.assertEqual(app.events(), ["start", "check"])

            app.tray.click(app.tray_item, "Stoppen")
            app.wait_text(STATUS, "⏹ Gestoppt")
            app.wait_events(lambda events: events == ["start", "check", "stop"])

            # Stopping while stopped adds nothing.
            app.tray.click(app.tray_item, "Stoppen")
            app.settle()
            self.assertEqual(app.events(), ["start", "check", "stop"])
            self.assertEqual(app.browser.calls(), [])

    def test_beenden_during_a_run_ends_with_status_0_and_no_stop_entry(self):
        with self.open() as app:
            app.tray.click(app.tray_item, "Starten")
            app.wait_events(lambda events: events == ["start", "check"])
            self.assertTrue(is_running(app))

            app.tray.click(app.tray_item, "Beenden")
            self.assertEqual(app.program.wait(timeout=START_TIMEOUT), 0)
            self.assertEqual(app.events(), ["start", "check"])


if __name__ == "__main__":
    unittest.main()
