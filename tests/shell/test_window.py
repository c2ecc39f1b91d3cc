"""The real window and tray under a private desktop: closing hides, the tray
shows and quits, the window carries the launcher's class and the program's
image, --minimized starts hidden, one process per home directory."""

import os
import subprocess
import time
import unittest

from e2e.harness import Desktop, wait_for

PROGRAM = os.environ["KR_PROGRAM"]
DESKTOP_FILE = os.environ["KR_DESKTOP_FILE"]


class Window(unittest.TestCase):
    def test_close_hides_and_the_tray_shows_and_quits(self):
        with Desktop() as desktop:
            tray = desktop.start_tray_host()
            program = desktop.start_program(PROGRAM)
            item = tray.next_item()
            labels = [label for _, label, props in tray.menu(item)[2]
                      if props.get("type") != "separator"]
            # The state first, then the four items.
            self.assertEqual(labels, ["Gestoppt", "Anzeigen", "Starten", "Stoppen", "Beenden"])
            [window] = wait_for(lambda: desktop.windows(pid=program.pid), what="window")

            desktop.request_close(window)
            wait_for(lambda: not desktop.windows(pid=program.pid), what="window hidden")
            time.sleep(0.5)
            self.assertIsNone(program.poll(), "closing the window ended the program")

            tray.click(item, "Anzeigen")
            wait_for(lambda: desktop.windows(pid=program.pid), what="window shown again")

            desktop.request_close(window)
            wait_for(lambda: not desktop.windows(pid=program.pid), what="window hidden again")
            tray.secondary_activate(item)
            wait_for(lambda: desktop.windows(pid=program.pid), what="window shown by a click")

            tray.click(item, "Beenden")
            self.assertEqual(program.wait(timeout=15), 0)

    def test_the_window_is_the_launchers_and_shows_the_programs_image(self):
        """The desktop ties a window to its launcher by the X11 class (the
        launcher's StartupWMClass); a build that is not installed shows its
        embedded image."""
        with open(DESKTOP_FILE, encoding="utf-8") as f:
            [wm_class] = [line.split("=", 1)[1].strip() for line in f
                          if line.startswith("StartupWMClass=")]
        with Desktop() as desktop:
            program = desktop.start_program(PROGRAM)
            [window] = wait_for(lambda: desktop.windows(pid=program.pid), what="window")

            def prop(name):
                return subprocess.run(["xprop", "-id", str(window), name], env=desktop.env,
                                      capture_output=True, text=True, check=True).stdout

            self.assertEqual(prop("WM_CLASS"), f'WM_CLASS(STRING) = "{wm_class}", "{wm_class}"\n')
            self.assertIn("Icon (64 x 64)", prop("_NET_WM_ICON"))

    def test_minimized_start_and_second_start_on_the_same_home(self):
        with Desktop() as desktop:
            first = desktop.start_program(PROGRAM, "--minimized")
            # The hidden window exists (mapped never), the process lives.
            wait_for(lambda: desktop.windows(pid=first.pid, visible_only=False), what="window")
            time.sleep(1.0)
            self.assertEqual(desktop.windows(pid=first.pid), [])
            self.assertIsNone(first.poll())

            # A second start on the same home shows the first one and ends.
            second = desktop.start_program(PROGRAM)
            self.assertEqual(second.wait(timeout=15), 0)
            wait_for(lambda: desktop.windows(pid=first.pid), what="first window shown")
            self.assertIsNone(first.poll())

            # Another home is another user's data: it runs side by side.
            other = desktop.start_program(PROGRAM, home=desktop.make_home("other"))
            wait_for(lambda: desktop.windows(pid=other.pid), what="second program's window")
            self.assertIsNone(first.poll())


if __name__ == "__main__":
    unittest.main()
