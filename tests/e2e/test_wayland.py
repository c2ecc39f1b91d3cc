"""The window on Wayland: a headless weston is the only display the program
can reach (GDK_BACKEND=wayland, no DISPLAY), its window maps there under the
application id that ties it to its launcher, WebDriver drives the page, a
second start shows the window through the single-instance channel, and a
page let go is made again.

The client side of the Wayland protocol (WAYLAND_DEBUG=client in the
program's output) tells the application id; weston's screenshooter shows the
window drawn. The tray is the stand-in watcher on the private bus: the
tray speaks D-Bus whatever the display, and without one a hidden start
would show its window at once."""

import os
import re
import shutil
import subprocess
import unittest

from e2e.app import (ARTIFACTS, START_BUTTON, START_TIMEOUT, STATUS, STOP_BUTTON, App,
                     every_answer, is_running, saved_form, until)
from e2e.real_parts import Weston, require

APP_ID_SET = re.compile(r'-> xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)')
RELEASE_AFTER = "2"


def on_weston(app):
    saved_form(app)
    app.weston = Weston(app.desktop)
    # Everything started from here on (the program above all) sees no X11.
    app.desktop.env = app.weston.env
    app.shots = os.path.join(app.desktop.tmp, "shots")
    # The shell's background and bar first, to tell the window from them.
    app.empty_screen = None
    if app.weston.screenshot(app.shots):
        app.empty_screen = until(lambda: app.weston.screenshot(app.shots),
                                 lambda shot: len(set(colours(shot))) > 100,
                                 what="weston's shell drawn")


def app_ids(app):
    """The application ids the program's toplevels were given, in order."""
    return APP_ID_SET.findall(app.output())


def pixels(png):
    return subprocess.run(["convert", png, "-depth", "8", "rgb:-"], capture_output=True,
                          check=True, timeout=30).stdout


def colours(png):
    data = pixels(png)
    return (data[i:i + 3] for i in range(0, len(data), 3))


def visibility(app):
    return app.driver.execute("return document.visibilityState")


class Wayland(unittest.TestCase):
    def setUp(self):
        require("weston", "convert")

    def open(self, **options):
        env = {"WAYLAND_DEBUG": "client", **options.pop("env", {})}
        return App(self, tray=True, prepare=on_weston, env=env,
                   scenario=every_answer(frames=4, timeout_reached=False), **options)

    def test_the_window_maps_with_its_app_id_and_webdriver_drives_it(self):
        with self.open() as app:
            until(lambda: app_ids(app), bool, what="a toplevel with an application id")
            self.assertEqual(app_ids(app), ["de.klivora.Rizarozud"])
            self.assertNotIn("cannot open the display", app.output())
            self.assertEqual(visibility(app), "visible")

            if app.empty_screen is None:
                self.skipTest("weston's screenshooter gave no picture here")
            shown = until(lambda: app.weston.screenshot(app.shots), bool,
                          what="a picture of the screen")
            if ARTIFACTS:
                folder = os.path.join(ARTIFACTS, "wayland")
                os.makedirs(folder, exist_ok=True)
                shutil.copyfile(shown, os.path.join(folder, "window.png"))
            before, after = pixels(app.empty_screen), pixels(shown)
            changed = sum(1 for i in range(0, len(after), 3) if after[i:i + 3] != before[i:i + 3])
            # The window is some 400 x 500 pixels; a clock would change a few hundred.
            self.assertGreater(changed, 20000, "the window is not drawn")

            app.click(START_BUTTON)
            app.wait_text(STATUS, "▶ Läuft")
            app.wait_events(lambda events: events == ["start", "check"])
            self.assertTrue(is_running(app))
            app.click(STOP_BUTTON)
            app.wait_text(STATUS, "⏹ Gestoppt")
            app.wait_events(lambda events: events == ["start", "check", "stop"])

    def test_a_second_start_shows_the_window_and_a_released_page_comes_back(self):
        with self.open(args=("--minimized",), attach=False,
                       env={"KLIVORA_RELEASE_AFTER": RELEASE_AFTER}) as app:
            # The tray starts the saved form on a hidden page, which goes again.
            app.tray.click(app.tray_item, "Starten")
            app.wait_events(lambda events: events == ["start", "check"])
            app.wait_page_released()
            self.assertEqual(app_ids(app), [], "a hidden page mapped a window")

            second = app.start_second_instance()
            self.assertEqual(second.wait(timeout=START_TIMEOUT), 0)
            until(lambda: app_ids(app), lambda ids: ids == ["de.klivora.Rizarozud"],
                  what="the window mapped by the second start")
            app.attach()
            self.assertEqual(visibility(app), "visible")
            self.assertTrue(is_running(app))
            app.wait_text(STATUS, "▶ Läuft")
            app.click(STOP_BUTTON)
            app.wait_events(lambda events: events == ["start", "check", "stop"])
            self.assertIsNone(app.program.poll())

    @unittest.skip("headless weston has no input devices: nothing can press Escape or the "
                   "close button, and WebDriver's key actions reach the page, not the window")
    def test_closing_hides_the_window(self):
        pass


if __name__ == "__main__":
    unittest.main()
