"""Failures reach the page with their exact texts: the form's own checks, a
refused code, an unreachable service, the Test button, and the bridge's
answers to malformed calls."""

import os
import unittest

from e2e.app import (CONFIG_FILE, CONNECTION, START_BUTTON, STATE, STATS_FILE, STATUS,
                     TEST_BUTTON, App, every_answer, until)

DENIED = "Zugriff verweigert (403) - Benutzername oder Rizarozud-Code falsch"
DEFAULT_CONFIG = {"username": "", "rizarozud_code": "", "browser": "firefox",
                  "custom_browser_path": "", "auto_start": False, "monitor_on_start": False,
                  "notify_problems": True, "own_browser_profile": False}


class Errors(unittest.TestCase):
    def test_form_refuses_to_start_without_its_inputs(self):
        missing_input = "Bitte Benutzername und Rizarozud-Code eingeben"
        cases = [
            # username, code, browser, custom path, error
            ("", "", "firefox", None, missing_input),
            ("anna", "", "firefox", None, missing_input),
            ("", "geheim", "chrome", None, missing_input),
            ("anna", "geheim", "custom", "", "Bitte Pfad zur Browser-EXE eingeben"),
        ]
        with App(self) as app:
            for username, code, browser, custom_path, error in cases:
                with self.subTest(username=username, code=code, browser=browser):
                    app.reload()
                    app.fill_form(username, code, browser, custom_path)
                    app.click(START_BUTTON)
                    self.assertEqual(app.wait_error(), error)
                    self.assertEqual(app.text(STATUS), "⏹ Gestoppt")
                    self.assertEqual(app.buttons_enabled(), (True, False, True))
                    self.assertEqual(app.driver.find_all("[data-test=spinner]"), [])
            # Refused before any command: nothing saved, nothing started.
            for name in (CONFIG_FILE, STATS_FILE):
                self.assertFalse(os.path.exists(app.path(name)), name)
            self.assertEqual(app.service.requests(), [])

    def test_refused_code_and_the_test_button_with_the_service_up(self):
        with App(self, scenario={"default": {"status": 403}}) as app:
            # The connection test counts an answering service as reachable,
            # even with 403, and names the primary address.
            app.click(TEST_BUTTON)
            app.wait_text(CONNECTION, f"Verbindung zu {app.primary} erfolgreich (TLS OK)")
            self.assertIsNone(app.error_text())

            browser = app.fake_browser()
            app.fill_form("anna", "falsch", "custom", browser.path)
            # With a name and a code typed, "Test" asks with them too, and
            # the refusal stands beside the connection; nothing is recorded.
            app.click(TEST_BUTTON)
            until(lambda: app.driver.find_all("[data-test=connection-check]"), bool,
                  what="the check of the typed code")
            self.assertEqual(app.text("[data-test=connection-check]"), DENIED)
            self.assertEqual(app.text(CONNECTION),
                             f"Verbindung zu {app.primary} erfolgreich (TLS OK)")
            self.assertFalse(os.path.exists(app.path(STATS_FILE)))

            app.click(START_BUTTON)
            self.assertEqual(app.wait_error(), DENIED)
            app.wait_text(CONNECTION, "Verbindung: Fehler")
            # The page's and the monitor's checks were both refused by the
            # primary at once (the fallback never asked); neither is counted.
            until(lambda: app.service.requests("/restarterzugriff"),
                  lambda seen: len(seen) >= 2, what="status requests")
            self.assertEqual({r["server"] for r in app.service.requests()}, {"primary"})
            # The monitor's refusal is recorded once, as an error.
            app.wait_events(lambda events: events == ["start", "error"])
            app.wait_text(STATE, "Code abgelehnt – Zugangsdaten prüfen")
            self.assertEqual(browser.calls(), [])

    def test_unreachable_service(self):
        with App(self, service="down") as app:
            app.click(TEST_BUTTON)
            self.assertEqual(app.wait_error(),
                             "Keine Verbindung zu Klivora möglich - Prüfe Internetverbindung")
            app.wait_text(CONNECTION, "-")

            app.fill_form("anna", "geheim", "custom", app.fake_browser().path)
            app.click(START_BUTTON)
            # Three attempts on each address, with pauses, before it gives up.
            error = app.wait_error(lambda text: text.startswith("Verbindungsfehler: "), timeout=60)
            self.assertGreater(len(error), len("Verbindungsfehler: "))
            app.wait_text(CONNECTION, "Verbindung: Fehler")
            self.assertEqual(error, "Verbindungsfehler: Verbindung abgelehnt")
            app.wait_events(lambda events: events == ["start", "error"])

    def test_bridge_answers_malformed_calls_with_its_own_texts(self):
        cases = [
            ("nope", {}, "Command nope not found"),
            ("Load_config", {}, "Command Load_config not found"),
            ("check_status", {"username": "anna"},
             "command check_status missing required key code"),
            ("save_config", {"config": 5},
             "invalid args `config` for command `save_config`: "),
        ]
        with App(self, scenario=every_answer(frames=1, timeout_reached=False)) as app:
            for command, args, text in cases:
                with self.subTest(command=command, args=args):
                    reply = app.driver.invoke(command, args)
                    self.assertFalse(reply["ok"], reply)
                    self.assertIsInstance(reply["error"], str)
                    if text.endswith(": "):
                        self.assertTrue(reply["error"].startswith(text), reply["error"])
                        self.assertGreater(len(reply["error"]), len(text))
                    else:
                        self.assertEqual(reply["error"], text)
            # None of them reached its command.
            self.assertEqual(app.driver.invoke("load_config"),
                             {"ok": True, "value": DEFAULT_CONFIG})
            self.assertFalse(os.path.exists(app.path(CONFIG_FILE)))
            self.assertEqual(app.service.requests(), [])


if __name__ == "__main__":
    unittest.main()
