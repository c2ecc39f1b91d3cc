"""The notices in a real notification daemon: dunst on the private display
and bus shows the failing checks' notice and the recovery's with the
program's summary, body, name and icon, as its own history tells. One shown
notice is kept as a picture (real-notices/failing-checks-notice.png in the
artifacts folder) for a person to look at."""

import os
import re
import shutil
import unittest

from e2e.app import ARTIFACTS, HERE, STEP_TIMEOUT, App, every_answer, saved_wish, until
from e2e.real_parts import Dunst, require, save_screen

APP_ID = "de.klivora.Rizarozud"
FAILING = "Surfbar-Prüfung schlägt fehl"
RECOVERED = ("Surfbar-Prüfung wieder erfolgreich", "Die Prüfungen gelingen wieder.")
ICON_SOURCE = os.path.join(HERE, "..", "..", "data", "icons", APP_ID + ".svg")


def installed_with_dunst(app):
    """A saved wish to monitor, the program's icon where an installation
    puts it for one user, and dunst running."""
    saved_wish(app)
    theme = os.path.join(app.home, ".local", "share", "icons", "hicolor")
    icons = os.path.join(theme, "scalable", "apps")
    os.makedirs(icons)
    # dunst reads a theme only where it finds the theme's index.
    shutil.copyfile("/usr/share/icons/hicolor/index.theme", os.path.join(theme, "index.theme"))
    app.icon_file = os.path.join(icons, APP_ID + ".svg")
    shutil.copyfile(ICON_SOURCE, app.icon_file)
    app.dunst = Dunst(app.desktop)


class RealNotices(unittest.TestCase):
    def setUp(self):
        require("dunst", "dunstctl", "import")

    def closed_notice(self, app):
        """Waits for dunst to show one notice, closes it and returns it as
        the history keeps it."""
        until(app.dunst.displayed, lambda n: n >= 1, what="a notice shown by dunst")
        shown = app.dunst.displayed()
        app.dunst.close_all()
        history = until(app.dunst.history, lambda entries: entries, what="dunst's history")
        self.assertEqual(shown, 1, f"notices at once: {history}")
        return history[0]

    def assert_ours(self, app, notice):
        self.assertEqual(notice["appname"], "Klivora Rizarozud")
        # The icon's name found the installed icon.
        self.assertEqual(os.path.realpath(notice["icon_path"]), os.path.realpath(app.icon_file))

    def test_failing_checks_and_their_end_are_shown_by_dunst(self):
        with App(self, prepare=installed_with_dunst, tray=True, args=("--minimized", "--verbose"),
                 attach=False, env={"KLIVORA_CHECK_INTERVAL": "1"},
                 scenario={"default": {"status": 500, "body": "kaputt"}}) as app:
            until(app.dunst.displayed, lambda n: n >= 1, what="the failure notice shown")
            if ARTIFACTS:
                # Beside the cases' folders, which a failed case clears.
                save_screen(app.desktop, os.path.join(ARTIFACTS, "real-notices",
                                                      "failing-checks-notice.png"))
            failing = self.closed_notice(app)
            self.assertEqual(failing["summary"], FAILING)
            # The body says why, in the words the log has first.
            reasons = re.findall(r"check failed: (.+)", app.output())
            self.assertGreaterEqual(len(reasons), 3, "told before three failed checks")
            self.assertTrue(failing["body"])
            self.assertTrue(reasons[0].startswith(failing["body"]), (failing["body"], reasons[0]))
            self.assert_ours(app, failing)

            app.service.set_scenario(every_answer(frames=4, timeout_reached=False))
            recovered = self.closed_notice(app)
            self.assertEqual((recovered["summary"], recovered["body"]), RECOVERED)
            self.assert_ours(app, recovered)
            # Nothing more to tell while the checks go well.
            until(lambda: app.events().count("check"), lambda n: n >= 3, timeout=STEP_TIMEOUT,
                  what="more good checks")
            self.assertEqual(app.dunst.displayed(), 0)
            self.assertEqual([entry["summary"] for entry in app.dunst.history()],
                             [RECOVERED[0], FAILING])


if __name__ == "__main__":
    unittest.main()
