"""A hidden start on a desktop without a tray (no StatusNotifierWatcher on the
session bus) shows the window instead of living invisibly, and survives it.
The sanitizer build runs this too: the tray library's own fallback for want
of a panel reads out of bounds, and the program must never reach it."""

import os
import time
import unittest

from e2e.harness import Desktop, wait_for

PROGRAM = os.environ["KR_PROGRAM"]


class NoTrayHost(unittest.TestCase):
    def test_minimized_start_without_a_panel_shows_the_window(self):
        with Desktop() as desktop:
            output_path = os.path.join(desktop.tmp, "output.txt")
            with open(output_path, "wb") as output:
                # WebKit's and GTK's allocations that live until exit would
                # read as leaks; out-of-bounds reads still abort.
                env = dict(desktop.env, ASAN_OPTIONS="detect_leaks=0:abort_on_error=1")
                program = desktop.spawn([PROGRAM, "--minimized"], env=env, stdout=output,
                                        stderr=output)
            wait_for(lambda: desktop.windows(pid=program.pid) or program.poll() is not None,
                     timeout=60, what="the window")
            # Still alive a moment later: the panel's absence did no harm.
            time.sleep(2)
            self.assertIsNone(program.poll(), open(output_path, errors="replace").read())
            self.assertEqual(len(desktop.windows(pid=program.pid)), 1)
            with open(output_path, errors="replace") as f:
                self.assertIn("no desktop panel", f.read())


if __name__ == "__main__":
    unittest.main()
