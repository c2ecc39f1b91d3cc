"""The tray menu, through a stand-in desktop panel on the private bus:
"Starten" and "Stoppen" reach the page, "Beenden" ends a running program."""

import re
import unittest

from e2e.app import START_TIMEOUT, STATUS, App, every_answer, is_running, saved_form, until


class Tray(unittest.TestCase):
    def open(self):
        return App(self, tray=True, prepare=saved_form,
                   scenario=every_answer(frames=4, timeout_reached=False))

    def menu(self, app):
        """[(label, enabled)] of the tray menu, separators left out."""
        _, _, entries = app.tray.menu(app.tray_item)
        return [(label, props.get("enabled", True)) for _, label, props in entries
                if props.get("type") != "separator"]

    def test_starten_and_stoppen_run_the_pages_sequences(self):
        with self.open() as app:
            # The state first, unclickable; only what applies can be clicked.
            self.assertEqual(self.menu(app), [("Gestoppt", False), ("Anzeigen", True),
                                              ("Starten", True), ("Stoppen", False),
                                              ("Beenden", True)])
            app.tray.click(app.tray_item, "Starten")
            app.wait_text(STATUS, "▶ Läuft")
            app.wait_events(lambda events: events == ["start", "check"])
            menu = until(lambda: self.menu(app),
                         lambda m: re.fullmatch(r"Läuft · letzte Prüfung \d\d:\d\d", m[0][0]),
                         what="the menu's state line after the first check")
            self.assertEqual(menu[1:], [("Anzeigen", True), ("Starten", False),
                                        ("Stoppen", True), ("Beenden", True)])
            self.assertFalse(menu[0][1])
            self.assertTrue(app.tray.property(app.tray_item, "Title").endswith("– Läuft"))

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
