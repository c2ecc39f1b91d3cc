"""The desktop's language through the real program: English when it asks for
English (the window's page, the tray menu and its tooltip), German, the
source of every text, otherwise."""

import unittest

from e2e.app import START_BUTTON, STATUS, App, every_answer, saved_form


class Language(unittest.TestCase):
    def open(self, language):
        return App(self, tray=True, prepare=saved_form,
                   scenario=every_answer(frames=4, timeout_reached=False),
                   env={"LANGUAGE": language, "LANG": "C.UTF-8"})

    def test_the_window_and_the_tray_speak_the_desktops_language(self):
        cases = (("en", "▶ Running", ["Running", "Show", "Start", "Stop", "Quit"], "en"),
                 ("de", "▶ Läuft", ["Läuft", "Anzeigen", "Starten", "Stoppen", "Beenden"], "de"),
                 ("fr", "▶ Läuft", ["Läuft", "Anzeigen", "Starten", "Stoppen", "Beenden"], "de"))
        for language, status, menu, page_language in cases:
            with self.subTest(language=language), self.open(language) as app:
                self.assertEqual(app.driver.execute("return document.documentElement.lang"),
                                 page_language)
                app.click(START_BUTTON)
                app.wait_text(STATUS, status)
                app.wait_events(lambda events: events == ["start", "check"])
                _, _, entries = app.tray.menu(app.tray_item)
                labels = [label for _, label, props in entries
                          if props.get("type") != "separator"]
                # The state line ends with the last check's time.
                self.assertEqual([labels[0].split(" · ")[0], *labels[1:]], menu)
                self.assertTrue(app.tray.property(app.tray_item, "Title").endswith(menu[0]))


if __name__ == "__main__":
    unittest.main()
