#!/usr/bin/python3
"""The program beside a bare webview: start-up, memory, idle cost, bridge
round trip, restart latency and size, as one table.

    bench/run [--runs 5] [--idle-minutes 3] [--quick] [--output BENCHMARKS.md]

bench/run builds what this needs and runs it as PID 1 of a private PID
namespace: the restart figure lets the program kill a stand-in browser with
the real pkill, which there can reach nothing but this script's processes.

Everything runs on one private desktop from the e2e package's harness (Xvfb, a
session bus, a stand-in tray panel); every start gets a fresh temporary home.
The baseline (bench/baseline.cpp) is measured in the same run, alternating
with the program or beside it, so that both see the same machine.
"""

import argparse
import contextlib
import datetime
import json
import os
import platform
import random
import shutil
import signal
import statistics
import string
import subprocess
import sys
import time

from e2e.app import (CONFIG_FILE, STATS_FILE, FakeService, answer, listening, pretty,
                     processes_below, webkit_processes)
from e2e.harness import Desktop, WebDriver, descendants_of, end_process, free_port, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

FIGURES = ("start", "memory", "bridge", "restart", "idle", "tray")
RESTART_PAUSE_MS = 500
MEMORY_SETTLE_S = 10
WINDOW_TIMEOUT_S = 60
# How long the program sits in the tray before its memory is read.
TRAY_SETTLE_S = 120
# The helper that makes each GET of a check (its command line's file name).
FETCHER = b"klivora-rizarozud-fetch"


class Subject:
    """How to start, recognise and call one of the two programs."""

    def __init__(self, name, binary, title, browser_name, calls):
        self.name, self.binary, self.title = name, binary, title
        self.browser_name = browser_name
        # {label: a JavaScript expression, a promise of one native call}
        self.calls = calls


def subjects(bin_dir):
    program = Subject("program", os.path.join(bin_dir, "klivora-rizarozud"), "Klivora Rizarozud",
                      "klivora-rizarozud",
                      {"get_stats": "window.bridge.invoke('get_stats', {})",
                       "load_config": "window.bridge.invoke('load_config', {})"})
    # "small_answer" (and the 9-KB sessions' call): the baseline answers with
    # the bytes of one of the program's answers (KR_BENCH_ANSWER), which its
    # page parses as the program's bridge script does.
    answer = "webkit.messageHandlers.native.postMessage('answer').then((text) => JSON.parse(text))"
    baseline = Subject("baseline", os.path.join(bin_dir, "kr_bench_baseline"), "Baseline",
                       "kr-bench-baseline",
                       {"echo": "webkit.messageHandlers.native.postMessage('ping')",
                        "answer": answer, "small_answer": answer})
    return program, baseline


def tray_baseline(bin_dir):
    return Subject("tray-baseline", os.path.join(bin_dir, "kr_bench_tray_baseline"), "", "", {})


# ---- processes ---------------------------------------------------------------


class Running:
    """One started program (with its WebKit helpers below it)."""

    def __init__(self, desktop, subject, tag, env_extra=None, automation=False, home=None,
                 args=()):
        self.desktop, self.subject = desktop, subject
        self.home = home or desktop.make_home(f"{subject.name}-{tag}")
        env = dict(desktop.env, HOME=self.home, **(env_extra or {}))
        argv = [subject.binary, *args]
        self.port = None
        if automation:
            self.port = free_port()
            env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.port}"
            argv.append("--automation")
        self.log = os.path.join(desktop.tmp, f"{subject.name}-{tag}.log")
        self.driver = None
        with open(self.log, "wb") as output:
            self.exec_ms = time.time_ns() / 1e6
            self.proc = desktop.spawn(argv, env=env, stdout=output, stderr=subprocess.STDOUT)
        self.pid = self.proc.pid

    def wait_for_window(self):
        def seen():
            return self.proc.poll() is not None or self.windows()
        with contextlib.suppress(TimeoutError):
            wait_for(seen, timeout=WINDOW_TIMEOUT_S, interval=0.05, what="the window")
        if self.proc.poll() is not None or not self.windows():
            with open(self.log, errors="replace") as f:
                output = f.read()
            raise RuntimeError(f"{self.subject.name}: no window (exit status "
                               f"{self.proc.returncode}); it said:\n{output}")
        return time.time_ns() / 1e6 - self.exec_ms

    def windows(self, visible_only=True):
        return self.desktop.windows(name=self.subject.title, pid=self.pid,
                                    visible_only=visible_only)

    def attach(self):
        """A WebDriver session on the running program, once its page is ready.
        A page made again after a release needs a session of its own."""
        wait_for(lambda: listening(self.port), timeout=20, what="the inspector server")
        self.end_driver()
        self.driver = WebDriver(self.desktop, target=f"127.0.0.1:{self.port}")
        self.driver.attach(self.subject.browser_name)
        self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            const poll = () => performance.getEntriesByName('page-ready').length
                ? done(true) : setTimeout(poll, 20);
            poll();""")
        return self.driver

    def pss_kib(self):
        """{name: PSS} of the program and of every process below it."""
        found = {}
        for pid in [self.pid, *descendants_of(self.pid)]:
            with contextlib.suppress(OSError):
                with open(f"/proc/{pid}/comm") as f:
                    name = f.read().strip()
                with open(f"/proc/{pid}/smaps_rollup") as f:
                    kib = next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
                found[f"{name}[{pid}]"] = kib
        return found

    def webkit_processes(self):
        return webkit_processes(self.pid)

    def fetchers(self):
        return processes_below(self.pid, lambda name: name == FETCHER)

    def pss_kib_between_checks(self):
        """pss_kib() at a moment when no check's GET helper runs: one lives
        for the 20-30 ms of a check once a minute, and the settle time ends
        on the check grid. The helper is measured apart (fetch_helper)."""
        while True:
            wait_for(lambda: not self.fetchers(), timeout=40, interval=0.01,
                     what="the check's helper ended")
            found = self.pss_kib()
            if not self.fetchers():
                return found

    def end_driver(self):
        if self.driver is not None and self.driver.proc.poll() is None:
            self.driver.proc.terminate()
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.driver.proc.wait(timeout=5)
        self.driver = None

    def end(self):
        self.end_driver()
        end_process(self.proc, timeout=10)


@contextlib.contextmanager
def started(*args, **kwargs):
    running = Running(*args, **kwargs)
    try:
        yield running
    finally:
        running.end()


def drain(tray):
    """Reads every tray item registered so far (each start registers one)."""
    items = []
    with contextlib.suppress(TimeoutError):
        while True:
            items.append(tray.next_item(timeout=0))
    return items


# ---- the figures ---------------------------------------------------------------


def start_up(desktop, subject, run, settle):
    """Milliseconds from exec to the page-ready mark, which the program's page
    sets once its start-up calls are answered and the baseline's page once its
    one call is. WebDriver attaches only after the window is mapped and
    `settle` seconds have passed, so nothing of the measuring touches the
    start; the page's timeOrigin is wall-clock time, like the exec time."""
    with started(desktop, subject, f"start-{run}", automation=True) as running:
        running.wait_for_window()
        time.sleep(settle)
        driver = running.attach()
        timing = driver.execute("""
            const nav = performance.getEntriesByType('navigation')[0];
            return {origin: performance.timeOrigin,
                    ready: performance.getEntriesByName('page-ready')[0].startTime,
                    response_end: nav.responseEnd,
                    dom_content_loaded: nav.domContentLoadedEventStart,
                    skew: Date.now() - (performance.timeOrigin + performance.now())};""")
        if abs(timing["skew"]) > 5:
            raise RuntimeError(f"the page's clock is {timing['skew']} ms off the wall clock")
        origin = timing["origin"] - running.exec_ms
        # Where the time went: before navigation starts it is the native side's.
        return {"ready": origin + timing["ready"], "navigation_start": origin,
                "document_received": origin + timing["response_end"],
                "dom_content_loaded": origin + timing["dom_content_loaded"]}


def memory(desktop, subject, run):
    """PSS after the page settled. One program at a time: PSS splits shared
    pages among the processes mapping them, so a second WebKit program
    running beside it would make both look smaller."""
    with started(desktop, subject, f"memory-{run}") as running:
        running.wait_for_window()
        time.sleep(MEMORY_SETTLE_S)
        return running.pss_kib()


def perf_window(pid, seconds):
    """CPU time (ms) and voluntary context switches of every thread of the
    process, those started meanwhile included, over `seconds`. A switch whose
    previous task was still runnable was a preemption, not a wakeup."""
    return subprocess.Popen(
        ["perf", "stat", "-x", ",", "-e", "task-clock", "-e", "sched:sched_switch",
         "--filter", "prev_state != 0", "-p", str(pid), "--", "sleep", str(seconds)],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def perf_result(proc):
    _, err = proc.communicate()
    values = {}
    for line in err.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2] in ("task-clock", "sched:sched_switch"):
            values[fields[2]] = float(fields[0]) if fields[0][0].isdigit() else None
    if None in values.values() or len(values) != 2:
        raise RuntimeError("perf could not count:\n" + err)
    return {"cpu_ms": values["task-clock"], "wakeups": values["sched:sched_switch"]}


def bench_config(browser_path):
    return pretty({"username": "bench", "rizarozud_code": "bench-code", "browser": "custom",
                   "custom_browser_path": browser_path, "auto_start": False})


def stamp_browser(desktop, bin_dir):
    """A copy of the stand-in browser under a name no other program has."""
    name = "krb-" + "".join(random.choices(string.ascii_lowercase + string.digits, k=6))
    path = os.path.join(desktop.tmp, name)
    shutil.copy(os.path.join(bin_dir, "kr_bench_browser"), path)
    return path, path + ".stamps"


def service_env(service, stamps):
    return {"KLIVORA_BASE_URL": service.primary, "KLIVORA_FALLBACK_BASE_URL": service.fallback,
            "SSL_CERT_FILE": service.ca_file, "KR_BENCH_STAMPS": stamps}


def write_home(home, config=None, stats=None):
    for name, text in ((CONFIG_FILE, config), (STATS_FILE, stats)):
        if text is not None:
            with open(os.path.join(home, name), "w", encoding="utf-8") as f:
                f.write(text)
            os.chmod(os.path.join(home, name), 0o600)


def idle(desktop, tray, service, program, baseline, bin_dir, minutes):
    """CPU and wakeups per minute with monitoring running at its real
    interval, window shown and then hidden with its page kept (release off);
    the baseline idles beside it."""
    service.set_scenario({"default": {"body": answer(5, False)}})
    browser, stamps = stamp_browser(desktop, bin_dir)
    home = desktop.make_home("program-idle")
    write_home(home, config=bench_config(browser))
    drain(tray)
    samples = {"program": {"shown": [], "hidden": []}, "baseline": {"shown": [], "hidden": []},
               "checks": {"shown": [], "hidden": []}}
    env = dict(service_env(service, stamps), KLIVORA_RELEASE_AFTER="off")
    with started(desktop, program, "idle", env_extra=env, home=home) as p:
        # One start at a time: two GTK programs connecting to Xvfb at once were
        # now and then refused the display.
        p.wait_for_window()
        with started(desktop, baseline, "idle") as b:
            b.wait_for_window()
            item = tray.next_item(timeout=30)
            time.sleep(2)
            # As a user starts it from the panel: the page runs its start sequence.
            tray.click(item, "Starten")
            wait_for(lambda: len(service.requests("/restarterzugriff")) >= 2, timeout=30,
                     what="the first checks")
            time.sleep(5)
            for state in ("shown", "hidden"):
                if state == "hidden":
                    for window in p.windows():
                        desktop.request_close(window)
                    b.proc.send_signal(signal.SIGUSR2)
                    wait_for(lambda: not p.windows() and not b.windows(), timeout=10,
                             what="hidden windows")
                    time.sleep(5)
                for _ in range(minutes):
                    before = len(service.requests("/restarterzugriff"))
                    counters = [perf_window(p.pid, 60), perf_window(b.pid, 60)]
                    samples["program"][state].append(perf_result(counters[0]))
                    samples["baseline"][state].append(perf_result(counters[1]))
                    samples["checks"][state].append(
                        len(service.requests("/restarterzugriff")) - before)
        if p.proc.poll() is not None:
            raise RuntimeError("the program ended while idling")
    return samples


def fetch_helper(service, bin_dir, runs):
    """The GET helper of one check, run alone as the program runs it (the
    request on its standard input) against the fake service: its wall time,
    CPU time and peak resident memory."""
    service.set_scenario({"default": {"body": answer(5, False)}})
    request = json.dumps({"url": service.primary + "/restarterzugriff?username=bench&code=x",
                          "timeout_ms": 30000, "ca_file": service.ca_file}).encode()
    samples = []
    for _ in range(runs):
        started = time.perf_counter()
        proc = subprocess.Popen([os.path.join(bin_dir, FETCHER.decode())], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE)
        proc.stdin.write(request)
        proc.stdin.close()
        out = proc.stdout.read()
        proc.stdout.close()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0 or b'"status":200' not in out:
            raise RuntimeError(f"the GET helper failed: {out[:200]!r}")
        samples.append({"wall_ms": (time.perf_counter() - started) * 1000,
                        "cpu_ms": (usage.ru_utime + usage.ru_stime) * 1000,
                        "maxrss_kib": usage.ru_maxrss})
    return samples


def tray_config(browser_path):
    """The form saved with monitoring at program start, as after a reboot."""
    return pretty({"username": "bench", "rizarozud_code": "bench-code", "browser": "custom",
                   "custom_browser_path": browser_path, "auto_start": False,
                   "monitor_on_start": True, "notify_problems": True})


def menu_click(tray, item, label):
    """A function that clicks the tray menu's `label` with one bus call (the
    menu is read beforehand, so the clock starts at the click itself)."""
    from gi.repository import GLib, Gio
    service_name, menu_path, entries = tray.menu(item)
    [entry] = [entry_id for entry_id, text, _ in entries if text == label]
    bus = tray._bus()

    def click():
        bus.call_sync(service_name, menu_path, "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (entry, "clicked", GLib.Variant("i", 0), 0)),
                      None, Gio.DBusCallFlags.NONE, 5000, None)
    return click


def in_tray(desktop, tray, service, program, baseline, bin_dir, minutes, shows):
    """The program in the tray with monitoring running, at the default
    release delay: PSS 2 minutes after a --minimized start, wakeups while its
    page is released (the hidden baseline beside it), PSS 2 minutes after its
    shown window was hidden; then, with a short delay and WebDriver, the time
    from "Anzeigen" to the window mapped and to the new page's page-ready."""
    service.set_scenario({"default": {"body": answer(5, False)}})
    browser, stamps = stamp_browser(desktop, bin_dir)
    env = service_env(service, stamps)
    result = {"wakeups": {"program": [], "baseline": []}, "show": []}
    checks = lambda: len(service.requests("/restarterzugriff"))  # noqa: E731

    home = desktop.make_home("program-tray-minimized")
    write_home(home, config=tray_config(browser))
    before = checks()
    with started(desktop, program, "tray-minimized", env_extra=env, home=home,
                 args=("--minimized",)) as p:
        wait_for(lambda: checks() > before, timeout=30, what="the monitor's first check")
        result["minimized_webkit_at_start"] = len(p.webkit_processes())
        time.sleep(TRAY_SETTLE_S)
        result["minimized"] = p.pss_kib_between_checks()
        with started(desktop, baseline, "tray-idle") as b:
            b.wait_for_window()
            b.proc.send_signal(signal.SIGUSR2)
            wait_for(lambda: not b.windows(), timeout=10, what="the hidden baseline")
            time.sleep(5)
            for _ in range(minutes):
                counters = [perf_window(p.pid, 60), perf_window(b.pid, 60)]
                result["wakeups"]["program"].append(perf_result(counters[0]))
                result["wakeups"]["baseline"].append(perf_result(counters[1]))
        if p.proc.poll() is not None:
            raise RuntimeError("the program ended in the tray")

    home = desktop.make_home("program-tray-hidden")
    write_home(home, config=tray_config(browser))
    with started(desktop, program, "tray-hidden", env_extra=env, home=home) as p:
        p.wait_for_window()
        time.sleep(MEMORY_SETTLE_S)
        for window in p.windows():
            desktop.request_close(window)
        wait_for(lambda: not p.windows(), timeout=10, what="the hidden window")
        time.sleep(TRAY_SETTLE_S)
        result["after_hide"] = p.pss_kib_between_checks()
        drain(tray)

    # The floor of a tray program, alone as the program was (PSS splits shared pages).
    with started(desktop, tray_baseline(bin_dir), "tray") as t:
        time.sleep(TRAY_SETTLE_S)
        result["tray_baseline"] = t.pss_kib()
        drain(tray)

    home = desktop.make_home("program-tray-show")
    write_home(home, config=tray_config(browser))
    with started(desktop, program, "tray-show", env_extra=dict(env, KLIVORA_RELEASE_AFTER="2"),
                 automation=True, home=home) as p:
        p.wait_for_window()
        show = None
        while show is None:
            # Items of programs ended before may still be announced: take a live one.
            with contextlib.suppress(Exception):
                show = menu_click(tray, tray.next_item(timeout=30), "Anzeigen")
        for _ in range(shows):
            for window in p.windows():
                desktop.request_close(window)
            wait_for(lambda: not p.windows(), timeout=10, what="the hidden window")
            wait_for(lambda: not p.webkit_processes(), timeout=30, what="the page released")
            time.sleep(3)
            clicked = time.time_ns() / 1e6
            show()
            wait_for(p.windows, timeout=10, interval=0.002, what="the window shown")
            mapped = time.time_ns() / 1e6 - clicked
            driver = p.attach()
            timing = driver.execute("""
                return {origin: performance.timeOrigin,
                        ready: performance.getEntriesByName('page-ready')[0].startTime};""")
            result["show"].append({"mapped": mapped,
                                   "ready": timing["origin"] + timing["ready"] - clicked})
    return result


STATS_100 = {
    "session_start": "2026-12-01T08:00:00Z", "total_restarts": 12, "total_checks": 2880,
    "history": [{"timestamp": f"2026-12-01T{8 + i // 60:02d}:{i % 60:02d}:00Z",
                 "event": "restart" if i % 10 == 9 else "check",
                 "details": "Browser neu gestartet" if i % 10 == 9
                 else "Frames: 5, Timeout: Nein"} for i in range(100)],
}


# WebKit clamps the page's clocks to whole milliseconds, too coarse for
# sub-millisecond calls. So each call is timed by equivalent-time sampling:
# it starts a known fraction phi of a millisecond after a tick of the page
# clock (a busy loop calibrated against that clock), and the ticks counted
# until its answer, k = floor(phi + d), tell whether its duration d reached
# m - phi for every whole m. With phi on a grid of PHASES values, the calls
# give the distribution of d at thresholds 1/PHASES ms apart: 0.02 ms, for a
# 10 % target on calls of a third of a millisecond.
#
# The busy loop must run at its calibrated speed throughout. The first time
# the engine runs a script text, it calibrates about 2.7 times too fast and
# slows down later, which moves every start and reads as slower calls. So a
# short run of the same text comes first and is not counted, and a run whose
# loop is not within 5 % of its calibration at its end is made again.
PHASES = 50
CALLS = 3000
WARM_CALLS = 10
BRIDGE_SCRIPT = """
const [calls, phases, done] = arguments;
(async () => {
  const edge = () => {
    const start = performance.now();
    let now;
    do now = performance.now(); while (now === start);
    return now;
  };
  let sink = 0;
  const spin = (n) => {
    let x = 0;
    for (let i = 0; i < n; i++) x = (x + i * 7) | 0;
    sink ^= x;
  };
  const rate = () => {
    for (let n = 100000; ; n *= 2) {
      const t0 = edge();
      spin(n);
      const elapsed = edge() - t0;
      if (elapsed >= 200) return n / (elapsed - 0.5);
    }
  };
  for (let i = 0; i < 50; i++) spin(20000);
  const perMs = rate();
  const samples = [];
  for (let i = 0; i < calls; i++) {
    const phi = ((i % phases) + 0.5) / phases;
    const tick = edge();
    spin(Math.round(phi * perMs));
    await CALL;
    samples.push([phi, Math.round(performance.now() - tick)]);
  }
  return {samples, perMs, perMsAfter: rate(), sink};
})().then(done, (e) => done(String(e)));
"""


def timed_calls(driver, call, calls, phases, what):
    """[phi, ticks] samples of `calls` sequential calls, after the warm-up."""
    script = BRIDGE_SCRIPT.replace("CALL;", call + ";")
    driver.execute_async(script, WARM_CALLS, phases)
    for _ in range(3):
        reply = driver.execute_async(script, calls, phases)
        if not isinstance(reply, dict):
            raise RuntimeError(f"{what} failed: {reply}")
        if abs(reply["perMsAfter"] / reply["perMs"] - 1) <= 0.05:
            return reply["samples"]
    raise RuntimeError(f"{what}: the page's busy loop changed its speed in three runs")


def bridge_samples(desktop, subject, labels, runs, answers=None, env_extra=None):
    """{call: [samples of one run]} of sequential native calls from the page,
    `runs` times per call in one session. The program answers get_stats with
    a full 100-entry history (9 KB, as after a day of running) and load_config
    with a short record; `answers`, {command: file}, has it leave in each file
    the text of its answer to that command, with which the baseline answers
    its call "answer"."""
    home = desktop.make_home(f"{subject.name}-bridge")
    if subject.name == "program":
        write_home(home, config=bench_config("/usr/bin/true"), stats=pretty(STATS_100))
    with started(desktop, subject, "bridge", automation=True, home=home,
                 env_extra=env_extra) as running:
        running.wait_for_window()
        driver = running.attach()
        for command, answer_file in (answers or {}).items():
            reply = driver.invoke(command)
            # The text the shell hands to the page (ASCII, no blanks).
            with open(answer_file, "w", encoding="ascii") as f:
                f.write(json.dumps({"ok": True, "value": reply["value"]},
                                   separators=(",", ":")))
        results = {}
        for label in labels:
            results[label] = [timed_calls(driver, subject.calls[label], CALLS, PHASES,
                                          f"{subject.name}: {label}") for _ in range(runs)]
        return results


def bridge(desktop, program, baseline, runs, small_runs, answer_file, small_answer_file):
    """{subject: {call: [samples of one run]}}. Every run is a start of its
    own, the program's and the baseline's in turn, so that both see the same
    moments of the machine: the p50 of a start moves by a third from one start
    to the next, in both programs alike, and the machine's pace drifts over
    the minutes of the figure. The baseline answers its call "answer" with the
    text that the program's first start of that kind left in `answer_file`
    (get_stats) or `small_answer_file` (load_config)."""
    result = {"program": {}, "baseline": {}}
    rounds = [(runs, "get_stats", "answer", answer_file, []),
              (small_runs, "load_config", "small_answer", small_answer_file, ["echo"])]
    for count, command, same_bytes, file, others in rounds:
        for run in range(count):
            for subject, label, answers, env in (
                    (program, command, {command: file} if run == 0 else None, None),
                    (baseline, same_bytes, None, {"KR_BENCH_ANSWER": file}),
                    *((baseline, other, None, None) for other in others)):
                samples = bridge_samples(desktop, subject, [label], 1, answers, env)[label]
                result[subject.name].setdefault(label, []).extend(samples)
    return result


def call_quantile(samples, q):
    """The q-quantile (0..1) of the call durations from [phi, ticks] samples:
    the least threshold at which the share of calls below it reaches q."""
    by_phase = {}
    for phi, ticks in samples:
        by_phase.setdefault(phi, []).append(ticks)
    points = []
    for phi, ticks in by_phase.items():
        for m in range(1, max(ticks) + 2):
            points.append((m - phi, sum(1 for k in ticks if k < m) / len(ticks)))
    points.sort()
    best = 0.0
    for threshold, share in points:
        best = max(best, share)  # the distribution function never falls
        if best >= q:
            return threshold
    return points[-1][0]


def restarts(desktop, service, program, bin_dir, count):
    """Milliseconds from the service's timeout answer to the new browser's
    exec, less the pause between kill and start: pkill, the spawn, and
    everything the program does around them."""
    service.set_scenario({"default": {"body": answer(5, True)}})
    browser, stamps = stamp_browser(desktop, bin_dir)
    with started(desktop, program, "restart", env_extra=service_env(service, stamps),
                 automation=True) as running:
        running.wait_for_window()
        driver = running.attach()

        def stamp_count():
            with contextlib.suppress(FileNotFoundError):
                with open(stamps) as f:
                    return sum(1 for line in f if line.endswith("\n"))
            return 0

        args = {"username": "bench", "code": "bench-code", "browser": "custom",
                "customPath": browser}
        for i in range(count):
            reply = driver.execute_async("""
                const [args, done] = arguments;
                window.bridge.invoke('start_monitoring', args).then(
                    () => done(null), (e) => done(String(e)));""", args)
            if reply is not None:
                raise RuntimeError("start_monitoring failed: " + reply)
            wait_for(lambda: stamp_count() > i, timeout=30, what="the restarted browser")
            driver.execute_async("""
                const done = arguments[arguments.length - 1];
                window.bridge.invoke('stop_monitoring', {}).then(done, done);""")
            time.sleep(0.3)
        with open(stamps) as f:
            started_at = [int(line) / 1e6 for line in f if line.strip()]
    answered = sorted(r["answered"] * 1000 for r in service.requests("/restarterzugriff")
                      if "answered" in r)
    overhead = []
    for exec_ms in started_at:
        before = [a for a in answered if a < exec_ms]
        overhead.append(exec_ms - before[-1] - RESTART_PAUSE_MS)
    return overhead


def sizes(bin_dir, program, baseline):
    def stripped(path):
        out = os.path.join("/tmp", f"kr-bench-stripped-{os.getpid()}")
        subprocess.run(["strip", "-o", out, path], check=True)
        size = os.path.getsize(out)
        os.unlink(out)
        return size

    page = json.loads(subprocess.run([os.path.join(bin_dir, "bench_shell"), "--sizes"],
                                     check=True, capture_output=True, text=True).stdout)
    return {"program": stripped(program.binary), "baseline": stripped(baseline.binary),
            "page": page}


# ---- the table ---------------------------------------------------------------


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values),
            "n": len(values)}


def machine():
    def first(path, key):
        with contextlib.suppress(OSError):
            with open(path) as f:
                for line in f:
                    if line.startswith(key):
                        return line.split(":", 1)[1].strip()
        return "?"

    def command(*argv):
        with contextlib.suppress(OSError, subprocess.CalledProcessError):
            return subprocess.run(argv, check=True, capture_output=True, text=True).stdout.strip()
        return "?"

    with contextlib.suppress(OSError):
        with open("/etc/debian_version") as f:
            debian = f.read().strip()
    mem_kib = int(first("/proc/meminfo", "MemTotal").split()[0])
    return {
        "cpu": first("/proc/cpuinfo", "model name"),
        "cpus": os.cpu_count(),
        "memory_gib": round(mem_kib / 1024 / 1024, 1),
        "kernel": platform.release(),
        "debian": debian,
        "webkitgtk": command("pkg-config", "--modversion", "webkit2gtk-4.1"),
        "gtk": command("pkg-config", "--modversion", "gtk+-3.0"),
        "commit": command("git", "-C", ROOT, "rev-parse", "--short", "HEAD"),
    }


def fmt_range(s, unit, scale=1.0, digits=0):
    return (f"{s['median'] * scale:.{digits}f} {unit} "
            f"({s['min'] * scale:.{digits}f}–{s['max'] * scale:.{digits}f}, n={s['n']})")


def build_rows(r):
    rows = []

    def row(name, program, baseline, ratio, target, met):
        rows.append((name, program, baseline,
                     "—" if ratio is None else f"{ratio:.2f}", target,
                     "—" if met is None else ("yes" if met else "**no**")))

    p, b = r["start_up"]["program"], r["start_up"]["baseline"]
    ratio = p["median"] / b["median"]
    row("1. Start-up: exec → page ready", fmt_range(p, "ms"), fmt_range(b, "ms"), ratio,
        "≤ 1.15 × baseline", ratio <= 1.15)

    for key, name, target in (("total", "2. PSS, program + WebKit processes", None),
                              ("main", "2. PSS, main process alone", None)):
        p, b = r["memory"][key]["program"], r["memory"][key]["baseline"]
        ratio = p["median"] / b["median"]
        row(name, fmt_range(p, "MiB", 1 / 1024, 1), fmt_range(b, "MiB", 1 / 1024, 1), ratio,
            "≤ 1.10 × baseline" if target else "—", ratio <= target if target else None)

    for state in ("shown", "hidden"):
        for key, name, unit, digits in (("cpu_ms", "CPU time", "ms", 1),
                                        ("wakeups", "wakeups", "", 0)):
            p = summary([s[key] for s in r["idle"]["program"][state]])
            b = summary([s[key] for s in r["idle"]["baseline"][state]])
            ratio = p["median"] / b["median"] if b["median"] else None
            where = "window shown" if state == "shown" else "window hidden, page kept"
            row(f"3. Idle {name} per minute, {where}", fmt_range(p, unit, 1, digits),
                fmt_range(b, unit, 1, digits), ratio, "—", None)

    base = r["bridge"]["baseline"]
    # Each call against a baseline call that answers the same bytes; the echo
    # rows are kept for comparison with the earlier tables.
    for label, q, against, target in (("get_stats", 50, "answer", 1.50),
                                      ("get_stats", 99, "answer", None),
                                      ("get_stats", 50, "echo", None),
                                      ("load_config", 50, "small_answer", 1.50),
                                      ("load_config", 99, "small_answer", None),
                                      ("load_config", 50, "echo", None),
                                      ("load_config", 99, "echo", None)):
        p = summary([call_quantile(run, q / 100) for run in r["bridge"]["program"][label]])
        b = summary([call_quantile(run, q / 100) for run in base[against]])
        what = "get_stats, 100 entries (9 KB)" if label == "get_stats" else "load_config (0.2 KB)"
        versus = {"answer": "the same 9 KB", "small_answer": "the same 0.2 KB"}.get(against,
                                                                                    "an echo")
        ratio = p["median"] / b["median"] if b["median"] else None
        row(f"4. Bridge round trip p{q}, {what}, baseline {versus}", fmt_range(p, "ms", 1, 2),
            fmt_range(b, "ms", 1, 2), ratio, f"≤ {target:.2f} × baseline" if target else "—",
            ratio is not None and ratio <= target if target else None)

    s = summary(r["restart"])
    row("5. Restart overhead (answer → exec, less 500 ms)", fmt_range(s, "ms", 1, 1), "—", None,
        "—", None)

    size = r["size"]
    row("6. Executable, stripped", f"{size['program'] / 1e6:.2f} MB",
        f"{size['baseline'] / 1e6:.3f} MB", size["program"] / size["baseline"], "—", None)
    page = size["page"]
    row("6. Page, Brotli-compressed in the executable",
        f"{page['compressed'] / 1000:.1f} kB ({page['original'] / 1000:.1f} kB in "
        f"{page['files']} files)", "—", None, "—", None)

    tray = r["tray"]
    floor = sum(tray["tray_baseline"].values())
    for key, name in (("minimized", "2 min after a --minimized start"),
                      ("after_hide", "2 min after hiding the shown window")):
        kib = sum(tray[key].values())
        ratio = kib / floor
        row(f"7. In the tray, monitoring: PSS of all the program's processes, {name} "
            "(baseline: a GTK 3 tray program)",
            f"{kib / 1024:.1f} MiB ({len(tray[key])} process"
            f"{'es' if len(tray[key]) > 1 else ''})", f"{floor / 1024:.1f} MiB", ratio,
            "≤ 1.3 × baseline", ratio <= 1.3)
    for key, name, unit, digits in (("cpu_ms", "CPU time", "ms", 1), ("wakeups", "wakeups", "", 0)):
        p = summary([s[key] for s in tray["wakeups"]["program"]])
        b = summary([s[key] for s in tray["wakeups"]["baseline"]])
        ratio = p["median"] / b["median"] if b["median"] else None
        row(f"7. Idle {name} per minute, page released (baseline hidden)",
            fmt_range(p, unit, 1, digits), fmt_range(b, unit, 1, digits), ratio, "—", None)
    fetch = tray["fetch"]
    for key, name, unit, scale, digits in (("wall_ms", "wall time", "ms", 1, 1),
                                           ("cpu_ms", "CPU time", "ms", 1, 1),
                                           ("maxrss_kib", "peak RSS", "MiB", 1 / 1024, 1)):
        row(f"7. A check's GET helper (klivora-rizarozud-fetch, once a minute), {name}",
            fmt_range(summary([s[key] for s in fetch]), unit, scale, digits), "—", None, "—", None)
    mapped = summary([s["mapped"] for s in tray["show"]])
    row("8. \"Anzeigen\" → window mapped (page released: a new window process)",
        fmt_range(mapped, "ms"), "—", None, "≤ 350 ms", mapped["median"] <= 350)
    ready = summary([s["ready"] for s in tray["show"]])
    b = r["start_up"]["baseline"]
    ratio = ready["median"] / b["median"]
    row("8. \"Anzeigen\" → page ready (page released; baseline: its start-up)",
        fmt_range(ready, "ms"), fmt_range(b, "ms"), ratio, "≤ 1.10 × baseline", ratio <= 1.10)
    return rows


def markdown(r):
    m = r["machine"]
    lines = [
        f"Measured {r['date']} at commit {m['commit']} by `{' '.join(['bench/run', *r['argv']])}`.",
        "",
        f"Machine: {m['cpu']}, {m['cpus']} CPUs, {m['memory_gib']} GiB; Debian {m['debian']}, "
        f"Linux {m['kernel']}; WebKitGTK {m['webkitgtk']}, GTK {m['gtk']}; Xvfb. "
        f"Load average at start {r['load'][0]:.2f}, at end {r['load_end'][0]:.2f}.",
        "",
        "Medians, with min–max and the number of runs; ratio = program / baseline. How each "
        "figure is taken: `bench/README.md`.",
        "",
        "| Figure | Program | Baseline | Ratio | Target | Met |",
        "|---|---|---|---|---|---|",
    ]
    lines += ["| " + " | ".join(row) + " |" for row in build_rows(r)]
    checks = r["idle"]["checks"]
    lines += ["", f"Checks the fake service saw in each idle minute: shown {checks['shown']}, "
              f"hidden {checks['hidden']}."]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=os.path.join(ROOT, "build", "bench", "bin"),
                        help="folder of the built program and benchmark tools")
    parser.add_argument("--runs", type=int, default=5, help="starts of each for start-up")
    parser.add_argument("--memory-runs", type=int, default=3)
    parser.add_argument("--idle-minutes", type=int, default=5,
                        help="one-minute samples per window state")
    parser.add_argument("--bridge-runs", type=int, default=5,
                        help=f"starts of each, in turn, for runs of {CALLS} calls of 9 KB")
    parser.add_argument("--small-runs", type=int, default=9,
                        help=f"starts of each, in turn, for runs of {CALLS} small calls")
    parser.add_argument("--restarts", type=int, default=10)
    parser.add_argument("--fetches", type=int, default=20, help="runs of the GET helper alone")
    parser.add_argument("--shows", type=int, default=5,
                        help='"Anzeigen" after a release, for the show latency')
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds between the window showing and WebDriver attaching")
    parser.add_argument("--quick", action="store_true",
                        help="fewer runs and one idle minute per state: a rough table fast")
    parser.add_argument("--only", default=",".join(FIGURES),
                        help="comma-separated figures to measure, for looking into one "
                        f"(default: all of {','.join(FIGURES)}); the table needs all")
    parser.add_argument("--output", help="also write the table (Markdown) to this file")
    parser.add_argument("--json", help="also write every raw number (JSON) to this file")
    args = parser.parse_args()
    # The options that change what is measured, for the table's first line.
    argv = []
    skip = False
    for arg in sys.argv[1:]:
        if skip or arg.startswith(("--output", "--json", "--bin")):
            skip = arg in ("--output", "--json", "--bin")
            continue
        argv.append(arg)
    only = set(args.only.split(","))
    if not only <= set(FIGURES):
        parser.error(f"--only takes some of {','.join(FIGURES)}")
    if args.quick:
        args.runs, args.memory_runs, args.idle_minutes = 2, 1, 1
        args.bridge_runs, args.small_runs, args.restarts, args.shows = 1, 2, 3, 2
        args.fetches = 10
    if os.getpid() != 1:
        parser.error("run through bench/run (a private PID namespace for the restarts)")
    args.bin = os.path.abspath(args.bin)
    program, baseline = subjects(args.bin)
    for path in (program.binary, baseline.binary):
        if not os.access(path, os.X_OK):
            parser.error(f"{path} is not built (bench/run builds it)")

    result = {"date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
              "argv": argv, "machine": machine(), "load": os.getloadavg()}

    def say(text):
        print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)

    with Desktop() as desktop:
        tray = desktop.start_tray_host()
        service = FakeService(desktop)

        if "start" in only:
            say(f"start-up, {args.runs} starts of each")
            times = {"program": [], "baseline": []}
            for run in range(args.runs):
                for subject in (program, baseline):
                    times[subject.name].append(start_up(desktop, subject, run, args.settle))
                    drain(tray)
            result["start_up"] = {name: summary([t["ready"] for t in values])
                                  for name, values in times.items()}
            result["start_up_runs"] = times

        if "memory" in only:
            say(f"memory, {args.memory_runs} runs")
            pss = [{s.name: memory(desktop, s, run) for s in (program, baseline)}
                   for run in range(args.memory_runs)]
            drain(tray)
            result["memory_runs"] = pss
            result["memory"] = {
                "total": {n: summary([sum(run[n].values()) for run in pss]) for n in pss[0]},
                "main": {n: summary([next(iter(run[n].values())) for run in pss])
                         for n in pss[0]},
            }

        if "bridge" in only:
            say(f"bridge, {CALLS} calls in each start: {args.bridge_runs} starts of each for "
                f"9 KB, {args.small_runs} for the small ones")
            result["bridge"] = bridge(desktop, program, baseline, args.bridge_runs, args.small_runs,
                                      os.path.join(desktop.tmp, "get-stats-answer.json"),
                                      os.path.join(desktop.tmp, "load-config-answer.json"))
            drain(tray)

        if "restart" in only:
            say(f"restarts, {args.restarts}")
            result["restart"] = restarts(desktop, service, program, args.bin, args.restarts)
            drain(tray)

        if "idle" in only:
            say(f"idle, {args.idle_minutes} minute(s) shown and {args.idle_minutes} hidden")
            result["idle"] = idle(desktop, tray, service, program, baseline, args.bin,
                                  args.idle_minutes)
            drain(tray)

        if "tray" in only:
            say(f"in the tray, {TRAY_SETTLE_S} s twice, {args.idle_minutes} minute(s) released, "
                f"{args.shows} shows")
            result["tray"] = in_tray(desktop, tray, service, program, baseline, args.bin,
                                     args.idle_minutes, args.shows)
            result["tray"]["fetch"] = fetch_helper(service, args.bin, args.fetches)
        service.stop()

    result["size"] = sizes(args.bin, program, baseline)
    result["load_end"] = os.getloadavg()
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(result, f, indent=1)
    if only != set(FIGURES):
        print(json.dumps({k: v for k, v in result.items() if k not in ("machine", "argv")},
                         indent=1))
        return
    table = markdown(result)
    print(table)
    if args.output:
        with open(args.output, "w", encoding="utf-8") as f:
            f.write("# Benchmarks\n\n" + table)


if __name__ == "__main__":
    main()
