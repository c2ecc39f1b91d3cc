"""Smoke test: WebKitWebDriver drives the real program, whose page calls a
command through the bridge."""

import os
import unittest

from e2e.harness import Desktop, WebDriver, wait_for

PROGRAM = os.environ["KR_PROGRAM"]

DEFAULT_CONFIG = {"username": "", "rizarozud_code": "", "browser": "firefox",
                  "custom_browser_path": "", "auto_start": False, "monitor_on_start": False,
                  "notify_problems": True, "own_browser_profile": False}


class Automation(unittest.TestCase):
    def test_page_calls_commands_through_the_bridge(self):
        with Desktop() as desktop:
            tray = desktop.start_tray_host()
            driver = WebDriver(desktop)
            driver.new_session(PROGRAM)
            driver.wait_for_bridge()
            item = tray.next_item()

            self.assertEqual(driver.invoke("load_config"), {"ok": True, "value": DEFAULT_CONFIG})
            self.assertEqual(driver.title(), "Klivora Rizarozud")
            self.assertEqual(driver.url(), "klivora://app/")
            # A failing command rejects with its text itself, not an Error.
            self.assertEqual(driver.invoke("no_such_command"),
                             {"ok": False, "error": "Command no_such_command not found"})

            # The page cannot be led away from our origin.
            driver.execute("window.location.href = 'http://127.0.0.1:9/';")
            driver.execute_async("setTimeout(arguments[0], 300);")
            self.assertEqual(driver.url(), "klivora://app/")

            # Tray items reach the page's listeners as events.
            driver.execute_async("""
                const done = arguments[0];
                window.krSeen = [];
                window.bridge.listen('tray-start', (e) => window.krSeen.push(e)).then(() => done());""")
            tray.click(item, "Starten")
            self.assertEqual(wait_for(lambda: driver.execute("return window.krSeen"), what="event"),
                             [{"event": "tray-start", "payload": None}])

            driver.delete_session()


if __name__ == "__main__":
    unittest.main()
