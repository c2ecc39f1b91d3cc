"""The look back in the real window: a timeline file of 30 days, made by the
test, shows as the 24-hour strip, the 7 days and their sentences; a check
moves the current hour; "Zurücksetzen" empties it, on the screen and in the
file."""

import datetime
import json
import os
import unittest

from e2e.app import STATUS, START_BUTTON, STOP_BUTTON, App, every_answer, until

TIMELINE = ".local/state/klivora-rizarozud/timeline.json"
DAY = "[data-test=timeline-day]"
WEEK = "[data-test=timeline-week]"


def bucket(hour, **figures):
    record = {"hour": hour.strftime("%Y-%m-%dT%H:00:00Z"), "monitored_seconds": 3600,
              "checks": 60, "running": 60, "refused": 0, "unreachable": 0, "offline": 0,
              "restarts": 0, "held_back": 0, "first_frames": 100, "last_frames": 160}
    record.update(figures)
    return record


def sentence(label, buckets):
    """The page's sentence, from the figures, as a user would add them up."""
    checks = sum(b["checks"] for b in buckets)
    failed = sum(b["refused"] + b["unreachable"] + b["offline"] for b in buckets)
    monitored = sum(b["monitored_seconds"] for b in buckets)
    attempts = checks + failed
    if monitored == 0 and attempts == 0:
        return f"{label}: nicht überwacht"
    ran = round(100 * sum(b["running"] for b in buckets) / attempts)
    restarts = sum(b["restarts"] for b in buckets)
    disturbed = round(monitored * failed / attempts / 60)
    return (f"{label}: {ran} % gelaufen, {restarts} {'Neustart' if restarts == 1 else 'Neustarts'}, "
            f"{disturbed} Min. Störung")


def kinds(app):
    return app.driver.execute(
        "return [...document.querySelectorAll('[data-test=timeline-hours] rect')]"
        ".map(r => r.dataset.kind)")


class Timeline(unittest.TestCase):
    def test_the_days_show_and_a_check_moves_the_current_hour_and_clearing_empties_it(self):
        now = datetime.datetime.now(datetime.timezone.utc).replace(minute=0, second=0,
                                                                   microsecond=0)
        hour = datetime.timedelta(hours=1)
        # 30 days: an ordinary hour a day, and in the last hours one with
        # restarts and one with failures; the current hour is left empty.
        buckets = [bucket(now - datetime.timedelta(days=d, hours=12)) for d in range(29, 0, -1)]
        recent = [bucket(now - 3 * hour, running=55, restarts=2),
                  bucket(now - 2 * hour, running=50, checks=50, unreachable=10, restarts=1),
                  bucket(now - hour, monitored_seconds=1800, checks=30, running=30)]
        buckets += recent

        def prepare(app):
            path = app.path(TIMELINE)
            os.makedirs(os.path.dirname(path), mode=0o700)
            with open(path, "w", encoding="utf-8") as f:
                json.dump(buckets, f)
            app.write_config("anna", "geheim", "custom", app.fake_browser().path)

        with App(self, prepare=prepare, scenario=every_answer(7, False),
                 env={"TZ": "UTC", "KLIVORA_CHECK_INTERVAL": "60"}) as app:
            last_day = [b for b in buckets
                        if datetime.datetime.fromisoformat(b["hour"].replace("Z", "+00:00"))
                        > now - 24 * hour]
            today = now.date()
            last_week = [b for b in buckets
                         if (today - datetime.date.fromisoformat(b["hour"][:10])).days < 7]
            app.wait_text(DAY, sentence("Letzte 24 Stunden", last_day))
            self.assertEqual(app.text(WEEK), sentence("Letzte 7 Tage", last_week))
            shown = kinds(app)
            self.assertEqual(shown[-4:], ["restart", "failure", "ok", "none"])
            self.assertEqual(len(app.driver.find_all("[data-test=timeline-days] rect")), 7)

            # A check lands in the current hour.
            app.click(START_BUTTON)
            until(lambda: kinds(app)[-1], lambda kind: kind == "ok", what="the current hour")
            app.click(STOP_BUTTON)
            app.wait_text(STATUS, "⏹ Gestoppt")
            with open(app.path(TIMELINE), encoding="utf-8") as f:
                written = json.load(f)
            self.assertEqual(written[-1]["hour"], now.strftime("%Y-%m-%dT%H:00:00Z"))
            self.assertEqual(written[-1]["checks"], 1)
            self.assertEqual(written[-1]["last_frames"], 7)
            self.assertEqual(written[:-1], buckets)

            # Asked first: cancelling keeps everything.
            app.click("[data-test=reset]")
            app.click("[data-test=reset-cancel]")
            app.settle()
            with open(app.path(TIMELINE), encoding="utf-8") as f:
                self.assertEqual(json.load(f), written)
            app.click("[data-test=reset]")
            app.click("[data-test=reset-confirm]")
            app.wait_text(DAY, "Letzte 24 Stunden: nicht überwacht")
            self.assertEqual(kinds(app), ["none"] * 24)
            until(lambda: open(app.path(TIMELINE), encoding="utf-8").read(), lambda t: t == "[]",
                  what="the emptied file")
