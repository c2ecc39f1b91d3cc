"""The tray in a real panel: xfce4-panel 4.18's systray plugin hosts the
program's StatusNotifierItem on the private display and bus. Its picture
follows the monitor, the menu opens under a click on the icon and shows what
can be clicked, clicks on its rows do their jobs, and a panel that comes late
or comes back after a crash shows the icon again.

Rows are found on screen and clicked at their centres; whether a row can be
clicked is read from how dark its label is drawn, its label from the item's
menu on the bus (no text recognition is at hand)."""

import subprocess
import time
import unittest

from e2e.app import START_TIMEOUT, STEP_TIMEOUT, App, every_answer, saved_form, until
from e2e.harness import TrayHost, wait_for
from e2e.real_parts import XfcePanel, require

STOPPED = "klivora-rizarozud-stopped"
RUNNING = "klivora-rizarozud-running"
PROBLEM = "klivora-rizarozud-problem"
CHECKS = "/restarterzugriff"


def with_panel(start):
    def prepare(app):
        saved_form(app)
        app.panel = XfcePanel(app.desktop)
        if start:
            app.panel.start()
    return prepare


class RealPanel(unittest.TestCase):
    def setUp(self):
        require("xfce4-panel", "xfconfd", "xdotool", "import", "xwininfo")

    def open(self, panel_first):
        return App(self, prepare=with_panel(panel_first), args=("--minimized",), attach=False,
                   env={"KLIVORA_CHECK_INTERVAL": "1"},
                   scenario=every_answer(frames=4, timeout_reached=False))

    def registered_item(self, app):
        """The program's item as the panel's watcher has it, once it has it."""
        [item] = wait_for(lambda: app.panel.items_of(app.program.pid), timeout=START_TIMEOUT,
                          what="the program's item registered with the panel")
        app.tray = TrayHost(app.desktop, None)
        app.tray_item = item
        return item

    def icon_name(self, app, expected):
        until(lambda: app.tray.property(app.tray_item, "IconName"), lambda v: v == expected,
              what="the item's IconName")

    def icon_drawn(self, app, unlike=()):
        """The plugin's pixels once it draws an icon other than those given."""
        return until(app.panel.icon,
                     lambda shown: shown is not None
                     and all(shown.data != other for other in unlike),
                     what="the icon as the panel draws it").data

    def open_menu(self, app):
        """The menu the panel shows on a click, and [(label, clickable)] of its rows."""
        shown = app.panel.open_menu()
        _, _, entries = app.tray.menu(app.tray_item)
        labels = [label for _, label, props in entries
                  if props.get("type") != "separator" and props.get("visible", True)]
        self.assertEqual(len(shown.rows), len(labels),
                         f"rows drawn {shown.rows} for the items {labels}")
        return shown, list(zip(labels, shown.clickable()))

    def click(self, app, label):
        shown, rows = self.open_menu(app)
        shown.click_row([text for text, _ in rows].index(label))

    def test_icon_follows_the_monitor_and_the_menu_works_by_clicks(self):
        with self.open(panel_first=True) as app:
            self.registered_item(app)
            self.icon_name(app, STOPPED)
            stopped = self.icon_drawn(app)

            shown, rows = self.open_menu(app)
            self.assertEqual(rows, [("Gestoppt", False), ("Anzeigen", True), ("Starten", True),
                                    ("Stoppen", False), ("Beenden", True)])
            shown.click_row(2)
            app.wait_events(lambda events: events[:2] == ["start", "check"])
            until(lambda: len(app.service.requests(CHECKS)), lambda n: n >= 2,
                  what="the service seeing checks")
            self.icon_name(app, RUNNING)
            running = self.icon_drawn(app, unlike=[stopped])

            shown, rows = self.open_menu(app)
            self.assertRegex(rows[0][0], r"^Läuft · letzte Prüfung \d\d:\d\d$")
            self.assertEqual(rows[1:], [("Anzeigen", True), ("Starten", False),
                                        ("Stoppen", True), ("Beenden", True)])
            self.assertFalse(rows[0][1])
            shown.click_row(1)
            [window] = until(app.windows, lambda found: len(found) == 1,
                             what="the window shown by Anzeigen")
            # Without a window manager the window may lie over the panel.
            app.desktop.request_close(window)
            until(app.windows, lambda found: found == [], what="the window hidden")

            # Three failed checks in a row make a problem.
            app.service.set_scenario({"default": {"status": 500, "body": "kaputt"}})
            self.icon_name(app, PROBLEM)
            self.icon_drawn(app, unlike=[stopped, running])

            self.click(app, "Stoppen")
            app.wait_events(lambda events: events[-1:] == ["stop"])
            self.icon_name(app, STOPPED)
            seen = len(app.service.requests(CHECKS))
            time.sleep(3)  # three intervals: no check comes any more
            self.assertEqual(len(app.service.requests(CHECKS)), seen)
            self.icon_drawn(app, unlike=[running])

            self.click(app, "Beenden")
            self.assertEqual(app.program.wait(timeout=START_TIMEOUT), 0)

    def test_a_late_panel_and_a_panel_back_from_a_crash_show_the_icon(self):
        with self.open(panel_first=False) as app:
            # No panel: the window is shown so the program stays in reach.
            until(app.output, lambda text: "no desktop panel" in text,
                  what="the program noticing there is no panel")
            [window] = until(app.windows, lambda found: len(found) == 1,
                             what="the window shown for want of a panel")
            subprocess.run(["xdotool", "windowmove", str(window), "300", "200"],
                           env=app.desktop.env, check=True, timeout=10)

            app.panel.start()
            self.registered_item(app)
            self.icon_name(app, STOPPED)
            self.icon_drawn(app)

            crashed = app.panel.watcher_pid()
            app.panel.kill()
            app.panel.start()
            self.assertNotEqual(app.panel.watcher_pid(), crashed)
            self.registered_item(app)
            self.icon_drawn(app)
            self.assertIsNone(app.program.poll())

            # The new panel's menu reaches the program.
            self.click(app, "Starten")
            app.wait_events(lambda events: events[:2] == ["start", "check"], timeout=STEP_TIMEOUT)
            self.icon_name(app, RUNNING)


if __name__ == "__main__":
    unittest.main()
