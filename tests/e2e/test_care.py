"""The monitor as a careful supervisor, seen as a user sees it: restarts that
do not help come ever more rarely and are told once, the Surfbar's return
once more; a service that never answers is told within three intervals; a
machine that wakes from suspend is checked at once. The status card and the
tray's title name the state throughout."""

import time
import unittest

from e2e.app import (STATE, STATUS, STEP_TIMEOUT, App, answer, every_answer, saved_wish,
                     until)

NOT_COMING_BACK = "Surfbar kommt nach Neustarts nicht zurück"


def state_shown(app):
    element = app.driver.find(STATE)
    return (app.driver.prop(STATE, "dataset")["state"], app.text(STATE)) if element else None


class Care(unittest.TestCase):
    def test_restarts_that_do_not_help_are_held_back_and_the_return_is_told(self):
        with App(self, prepare=saved_wish, tray=True, notifications=True,
                 env={"KLIVORA_CHECK_INTERVAL": "1"},
                 scenario=every_answer(frames=0, timeout_reached=True)) as app:
            # Restarts at the first two checks, then after 2 and 4 checks;
            # the first one held back is recorded as an error.
            held = ["start", "check", "restart", "check", "restart", "check", "error", "check",
                    "restart", "check", "check", "check", "check", "restart"]
            app.wait_events(lambda events: events[:len(held)] == held, timeout=60)
            until(lambda: state_shown(app), lambda shown: shown and shown[0] == "not_coming_back",
                  what="the state on the status card")
            self.assertRegex(app.text(STATE),
                             r"^Surfbar kommt nicht zurück – nächster Neustart um \d\d:\d\d$")
            self.assertEqual(app.text(STATUS), "▶ Läuft")
            title = app.tray.property(app.tray_item, "Title")
            self.assertTrue(title.startswith("Klivora Rizarozud – Surfbar kommt nicht zurück"),
                            title)
            self.assertEqual(app.tray.property(app.tray_item, "IconName"),
                             "klivora-rizarozud-problem")

            app.service.set_scenario(every_answer(frames=12, timeout_reached=False))
            until(lambda: state_shown(app), lambda shown: shown == ("running", "Läuft"),
                  what="the state after the Surfbar came back")
            until(lambda: app.tray.property(app.tray_item, "Title"),
                  lambda title: title == "Klivora Rizarozud – Läuft", what="the tray's title")
            shown = [(n["summary"], n["body"]) for n in app.notifications.shown(wait=2.0)]
            self.assertEqual([summary for summary, _ in shown],
                             [NOT_COMING_BACK, "Surfbar läuft wieder"])
            self.assertRegex(shown[0][1],
                             r"^Letzter Neustart um \d\d:\d\d, nächster um \d\d:\d\d\.$")
            history = app.read_json(".klivora-restarter-stats.json")["history"]
            errors = [entry["details"] for entry in history if entry["event"] == "error"]
            self.assertEqual(errors, [NOT_COMING_BACK])
            # Every restart ended and started the fake browser once more.
            restarts = sum(1 for entry in history if entry["event"] == "restart")
            self.assertEqual(len(app.browser.calls()), restarts)

    def test_a_service_that_never_answers_is_told_within_three_intervals(self):
        # Each attempt runs into its 1-s limit: a check takes some six
        # seconds, three intervals of 2 s.
        with App(self, prepare=saved_wish, tray=True, notifications=True,
                 env={"KLIVORA_CHECK_INTERVAL": "2", "KLIVORA_REQUEST_TIMEOUT": "1"},
                 scenario={"default": {"delay_ms": 120000}}) as app:
            shown = until(lambda: app.notifications.shown(), lambda found: found,
                          timeout=STEP_TIMEOUT, what="the notice")
            self.assertEqual(shown[0]["summary"], "Surfbar-Prüfung schlägt fehl")
            self.assertTrue(shown[0]["body"].startswith("Zeitüberschreitung"), shown[0]["body"])
            # Its first failed check: one check took the three intervals.
            self.assertEqual(app.events(), ["start", "error"])
            until(lambda: state_shown(app),
                  lambda shown: shown == ("unreachable", "Dienst nicht erreichbar"),
                  what="the state on the status card")

    def test_waking_from_suspend_checks_at_once(self):
        def with_logind(app):
            saved_wish(app)
            app.logind = app.desktop.start_logind()
            app.extra_env["DBUS_SYSTEM_BUS_ADDRESS"] = app.logind.address

        # The real interval: without the wake the next check is a minute away.
        with App(self, prepare=with_logind,
                 scenario=every_answer(frames=3, timeout_reached=False)) as app:
            app.wait_events(lambda events: events == ["start", "check"])
            until(lambda: state_shown(app), lambda shown: shown == ("running", "Läuft"),
                  what="the state after the first check")
            # The program listens to the system bus long before its first
            # check is answered; a moment more for a slow machine.
            time.sleep(1)
            app.logind.suspend_and_wake()
            app.wait_events(lambda events: events == ["start", "check", "check"],
                            timeout=15, what="a check right after waking")


if __name__ == "__main__":
    unittest.main()
