"""Word when something is wrong: a refused code gives one desktop
notification at once and its end one more, the log says what failed without the
code, and a hidden start on a desktop without a tray shows the window."""

import unittest

from e2e.app import STATE, STATUS, App, answer, until
from e2e.app import saved_wish as with_code

CODE = "Geheim-Code-4711"
DENIED = "Zugriff verweigert (403) - Benutzername oder Rizarozud-Code falsch"


def saved_wish(app):
    with_code(app, code=CODE)


class Word(unittest.TestCase):
    def test_a_refused_code_is_told_at_once_and_its_end_once_more(self):
        scenario = {"servers": {"primary": {
            "steps": [{"status": 403, "body": "nein", "repeat": 4}],
            "default": {"body": answer(4, False)}}}}
        with App(self, prepare=saved_wish, tray=True, notifications=True,
                 args=("--minimized", "--verbose"), env={"KLIVORA_CHECK_INTERVAL": "1"},
                 scenario=scenario) as app:
            # Four refused, then answered checks; a few more show that
            # nothing else is told.
            until(lambda: app.notifications.shown(), bool, what="the first notice")
            # Told after the first refused check, long before the third.
            self.assertLess(len(app.service.requests("/restarterzugriff")), 3)
            until(lambda: len(app.service.requests("/restarterzugriff")),
                  lambda n: n >= 8, what="the checks")
            shown = app.notifications.shown(wait=1.0)
            self.assertEqual([(n["summary"], n["body"]) for n in shown], [
                ("Rizarozud-Code abgelehnt", DENIED),
                ("Surfbar-Prüfung wieder erfolgreich", "Die Prüfungen gelingen wieder."),
            ])
            for notice in shown:
                self.assertEqual((notice["app_name"], notice["icon"], notice["desktop_entry"]),
                                 ("Klivora Rizarozud", "de.klivora.Rizarozud",
                                  "de.klivora.Rizarozud"))
            app.wait_text(STATUS, "▶ Läuft")
            app.wait_text(STATE, "Läuft")
            # One entry for the streak of refusals, none for each.
            self.assertEqual(app.events()[:3], ["start", "error", "check"])

            output = app.output()
            self.assertEqual(output.count("check failed: " + DENIED), 4)
            self.assertIn("check answered: Frames=4, Timeout_reached=false", output)
            self.assertNotIn(CODE, output)
            self.assertNotIn(CODE, str(shown))

    def test_a_hidden_start_without_a_tray_shows_the_window(self):
        with App(self, args=("--minimized",)) as app:
            until(app.windows, lambda found: len(found) == 1, timeout=30,
                  what="the window shown for want of a tray")
            self.assertIn("no desktop panel", app.output())


if __name__ == "__main__":
    unittest.main()
