"""The window and the process around a running monitor: closing hides the
window and the monitor goes on, a minimized start runs from the tray, and a
second start on the same home leaves one monitor."""

import unittest

from e2e.app import (LAST_CHECK, START_BUTTON, START_TIMEOUT, STATUS, STOP_BUTTON, App,
                     every_answer, is_running, saved_form, until)


class Lifecycle(unittest.TestCase):
    def open(self, **options):
        return App(self, prepare=saved_form,
                   scenario=every_answer(frames=4, timeout_reached=False), **options)

    def test_closed_window_keeps_the_monitor_and_the_page(self):
        with self.open(tray=True) as app:
            app.click(START_BUTTON)
            app.wait_text(STATUS, "▶ Läuft")
            last_check = until(lambda: app.text(LAST_CHECK), lambda v: v != "-",
                               what="the last check")
            app.wait_events(lambda events: events == ["start", "check"])

            [window] = app.windows()
            app.desktop.request_close(window)
            until(app.windows, lambda found: found == [], what="the window hidden")
            self.assertIsNone(app.program.poll())
            self.assertTrue(is_running(app))

            app.tray.click(app.tray_item, "Anzeigen")
            until(app.windows, lambda found: found == [window], what="the window shown")
            # The same page, not a reloaded one: still running, same check.
            self.assertEqual(app.text(STATUS), "▶ Läuft")
            self.assertEqual(app.text(LAST_CHECK), last_check)
            app.click(STOP_BUTTON)
            app.wait_events(lambda events: events == ["start", "check", "stop"])
            self.assertFalse(is_running(app))

    def test_minimized_start_stays_hidden_and_runs_from_the_tray(self):
        with self.open(tray=True, args=("--minimized",)) as app:
            self.assertTrue(app.windows(visible_only=False))
            self.assertEqual(app.windows(), [])
            # The hidden page loaded the saved form and acts on the tray.
            self.assertEqual(app.driver.prop("#username", "value"), "anna")
            app.tray.click(app.tray_item, "Starten")
            app.wait_events(lambda events: events == ["start", "check"])
            self.assertEqual(app.windows(), [])

            app.tray.click(app.tray_item, "Anzeigen")
            until(app.windows, lambda found: len(found) == 1, what="the window shown")
            app.wait_text(STATUS, "▶ Läuft")

    def test_second_start_on_the_same_home_leaves_one_monitor(self):
        with self.open(tray=True, args=("--minimized",)) as app:
            app.tray.click(app.tray_item, "Starten")
            app.wait_events(lambda events: events == ["start", "check"])

            second = app.start_second_instance()
            self.assertEqual(second.wait(timeout=START_TIMEOUT), 0)
            # It showed the first one's window and started nothing.
            until(app.windows, lambda found: len(found) == 1, what="the first window shown")
            self.assertIsNone(app.program.poll())
            self.assertTrue(is_running(app))
            app.settle()
            self.assertEqual(app.events(), ["start", "check"])
            self.assertEqual(app.text(STATUS), "▶ Läuft")

    def test_keys_close_the_window_and_end_the_program(self):
        with self.open(tray=True) as app:
            app.wait_until_page_ready()
            for keys in ("Escape", "ctrl+w"):
                [window] = app.windows()
                app.desktop.press(window, keys)
                until(app.windows, lambda found: found == [], what=f"the window hidden by {keys}")
                app.tray.click(app.tray_item, "Anzeigen")
                until(app.windows, lambda found: len(found) == 1, what="the window shown")
            [window] = app.windows()
            app.desktop.press(window, "ctrl+q")
            self.assertEqual(app.program.wait(timeout=START_TIMEOUT), 0)

    def test_without_a_tray_closing_keeps_the_window_reachable(self):
        with self.open() as app:
            until(app.output, lambda text: "no desktop panel" in text,
                  what="the program noticing there is no tray")
            app.click(START_BUTTON)
            app.wait_events(lambda events: events == ["start", "check"])
            [window] = app.windows()
            # Minimised rather than hidden (with no window manager here, the
            # request changes nothing one could see): never out of reach.
            app.desktop.request_close(window)
            app.desktop.press(window, "Escape")
            app.settle()
            self.assertEqual(app.windows(), [window])
            self.assertIsNone(app.program.poll())
            self.assertTrue(is_running(app))

    def test_launcher_actions_start_and_stop_the_running_monitor(self):
        with self.open(tray=True, args=("--minimized",)) as app:
            for option, expected in (("--start", ["start", "check"]),
                                     ("--stop", ["start", "check", "stop"])):
                second = app.start_second_instance(option)
                self.assertEqual(second.wait(timeout=START_TIMEOUT), 0, option)
                app.wait_events(lambda events, expected=expected: events == expected)
            # Neither asked for the window.
            self.assertEqual(app.windows(), [])
            self.assertFalse(is_running(app))
            self.assertIsNone(app.program.poll())


if __name__ == "__main__":
    unittest.main()
