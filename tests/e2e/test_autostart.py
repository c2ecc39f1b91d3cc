"""The autostart box writes and deletes the login entry; a refusal puts the
box back."""

import os
import unittest

from e2e.app import AUTOSTART_DIR, AUTOSTART_FILE, PROGRAM, App, until

ENTRY = "\n".join([
    "[Desktop Entry]",
    "Type=Application",
    "Version=1.0",
    "Name=Klivora Rizarozud",
    "Comment=Klivora Rizarozudstartup script",
    f"Exec={os.path.realpath(PROGRAM)} --minimized",
    "StartupNotify=false",
    "Terminal=false",
])


def with_config_folder(app):
    os.mkdir(app.path(".config"))


class Autostart(unittest.TestCase):
    def test_ticking_writes_the_entry_and_unticking_deletes_it(self):
        with App(self, prepare=with_config_folder) as app:
            entry = app.path(AUTOSTART_FILE)
            app.click("#autostart")
            until(lambda: os.path.exists(entry), bool, what="the autostart entry")
            with open(entry, "rb") as f:
                self.assertEqual(f.read().decode(), ENTRY)
            self.assertTrue(app.driver.prop("#autostart", "checked"))

            # The page asks for the state when it loads.
            app.reload()
            self.assertTrue(app.driver.prop("#autostart", "checked"))

            app.click("#autostart")
            until(lambda: not os.path.exists(entry), bool, what="the entry deleted")
            self.assertTrue(os.path.isdir(app.path(AUTOSTART_DIR)))
            app.settle()
            self.assertFalse(app.driver.prop("#autostart", "checked"))

    def test_an_entry_switched_off_by_the_desktop_shows_unticked_until_ticked(self):
        def hidden_entry(app):
            os.makedirs(app.path(AUTOSTART_DIR))
            with open(app.path(AUTOSTART_FILE), "w", encoding="utf-8") as f:
                f.write(ENTRY + "\nHidden=true\n")

        with App(self, prepare=hidden_entry) as app:
            self.assertFalse(app.driver.prop("#autostart", "checked"))
            app.click("#autostart")
            entry = app.path(AUTOSTART_FILE)
            until(lambda: open(entry, encoding="utf-8").read(), lambda text: text == ENTRY,
                  what="the entry written again")
            app.reload()
            self.assertTrue(app.driver.prop("#autostart", "checked"))

    def test_refused_entry_puts_the_box_back(self):
        # No ".config" in the home: the autostart folder cannot be made.
        with App(self) as app:
            app.driver.execute("""
                document.getElementById('autostart').addEventListener(
                    'change', (e) => { window.krTicked = e.target.checked; });""")
            app.click("#autostart")
            # The click ticked the box; once the page's call is answered it
            # is unticked again.
            until(lambda: app.driver.execute("return window.krTicked ?? null"),
                  lambda v: v is True, what="the tick")
            app.settle()
            self.assertFalse(app.driver.prop("#autostart", "checked"))
            self.assertFalse(os.path.exists(app.path(".config")))
            self.assertIsNone(app.error_text())
            app.reload()
            self.assertFalse(app.driver.prop("#autostart", "checked"))


if __name__ == "__main__":
    unittest.main()
