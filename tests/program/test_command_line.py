"""The program's command line as a user meets it: --help and --version answer
without a display and touch nothing, a mistyped option ends with status 2 and
a usage line, a start without a display fails with one line."""

import os
import subprocess
import tempfile
import unittest

PROGRAM = os.environ["KR_PROGRAM"]
VERSION = os.environ["KR_VERSION"]
USAGE = ("Usage: klivora-rizarozud [--minimized] [--start | --stop] [--verbose] [--automation] "
         "[--help] [--version]\n")
SECTIONS = {"de": ("Optionen:", "Dateien:", "Umgebung:", "Diagnose:"),
            "en": ("Options:", "Files:", "Environment:", "Diagnostics:")}


class CommandLine(unittest.TestCase):
    def run_program(self, *args, language=None):
        with tempfile.TemporaryDirectory(prefix="kr-cli-") as home:
            env = {k: v for k, v in os.environ.items()
                   if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "LANGUAGE",
                                "LC_ALL", "LC_MESSAGES")}
            env.update(HOME=home, LANG="C.UTF-8")
            if language:
                env["LANGUAGE"] = language
            result = subprocess.run([PROGRAM, *args], env=env, capture_output=True, text=True,
                                    timeout=30)
            return result, sorted(os.listdir(home))

    def test_help_and_version_answer_without_a_display_and_touch_nothing(self):
        for args, language, sections in ((["--help"], None, SECTIONS["de"]),
                                         (["-h"], "de", SECTIONS["de"]),
                                         (["--minimized", "--help"], "en", SECTIONS["en"])):
            with self.subTest(args=args, language=language):
                result, home = self.run_program(*args, language=language)
                self.assertEqual((result.returncode, result.stderr, home), (0, "", []))
                self.assertTrue(result.stdout.startswith(USAGE))
                for section in sections:
                    self.assertIn(f"\n{section}\n", result.stdout)
        result, home = self.run_program("--version")
        self.assertEqual((result.returncode, result.stdout, result.stderr, home),
                         (0, f"klivora-rizarozud {VERSION}\n", "", []))

    def test_a_mistyped_call_ends_with_status_2_and_the_usage(self):
        for arg, error in (("--minimised", "unknown option '--minimised'"),
                           ("minimized", "unexpected argument 'minimized'")):
            with self.subTest(arg=arg):
                result, home = self.run_program(arg)
                self.assertEqual((result.returncode, result.stdout, home), (2, "", []))
                self.assertEqual(result.stderr, f"klivora-rizarozud: {error}\n{USAGE}")

    def test_a_start_without_a_display_fails_with_one_line(self):
        result, _ = self.run_program("--minimized")
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", "klivora-rizarozud: cannot open the display\n"))


if __name__ == "__main__":
    unittest.main()
