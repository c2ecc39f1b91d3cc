"""Driving the real program on a private desktop: `harness` (Xvfb, session bus,
temporary home, WebDriver, tray), `app` (the program against the fake
restarter service, with fake browsers), the end-to-end cases (test_*), and the
demo. Importable with tests/ on the module path (PYTHONPATH), as the e2e
cases, the shell's window tests, scripts/demo and bench/run set it."""
