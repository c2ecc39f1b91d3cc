#!/usr/bin/python3
"""Start-up time, memory and idle CPU of the real program under Xvfb.

    /usr/bin/python3 bench/startup.py --program build/<dir>/bin/klivora-rizarozud [--runs 5]

Every run gets a fresh temporary home on one private desktop (Xvfb, session
bus, a stand-in tray panel) from tests/e2e/harness.py.

Start-up: exec until the page's first call to the native side. The page makes
that call (get_stats, from the statistics panel's mount) while its entry module
runs, and module scripts finish before DOMContentLoaded is fired, so the
page's own navigation timing dates the call: performance.timeOrigin +
domContentLoadedEventStart is a bound on it from above, off by at most the rest
of the module's run. performance.timeOrigin is wall-clock time, so it compares
with the wall-clock time taken just before the exec. To read those numbers the
program runs with --automation and an inspector server; WebKitWebDriver
attaches only after the window is mapped and the page has had time to settle,
so nothing of the measurement runs while the program starts.

Memory and CPU: a separate start without automation; after the window is
mapped and IDLE_PSS seconds of idling, the PSS of the program and of every
process below it (WebKit's web and network processes, their sandbox) from
/proc/<pid>/smaps_rollup; then the CPU time of the program's threads over
IDLE_CPU seconds (from /proc/<pid>/task/*/schedstat, nanoseconds), which should
be ~0 since nothing polls.
"""

import argparse
import contextlib
import json
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from harness import Desktop, WebDriver, descendants_of, end_process, free_port, wait_for  # noqa: E402


def listening(port):
    with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", port), 0.2):
        return True
    return False


def start(desktop, argv, env, name):
    """Starts the program with its output in a log file of the desktop."""
    log = os.path.join(desktop.tmp, name + ".log")
    with open(log, "wb") as output:
        proc = desktop.spawn(argv, env=env, stdout=output, stderr=subprocess.STDOUT)
    proc.log = log
    return proc


def wait_for_window(desktop, proc):
    try:
        wait_for(lambda: proc.poll() is not None or desktop.windows(pid=proc.pid), timeout=30,
                 interval=0.1, what="the window")
    except TimeoutError:
        proc.poll()
    if proc.returncode is not None or not desktop.windows(pid=proc.pid):
        with open(proc.log, errors="replace") as f:
            output = f.read()
        raise RuntimeError(f"no window (exit status {proc.returncode}); program said:\n{output}")


def first_call_ms(desktop, program, run, settle):
    """Milliseconds from exec to the page's first native call, and page timings."""
    port = free_port()
    env = dict(desktop.env)
    env["HOME"] = desktop.make_home(f"startup-{run}")
    env["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{port}"
    exec_ms = time.time_ns() / 1e6
    proc = start(desktop, [program, "--automation"], env, f"startup-{run}")
    try:
        wait_for_window(desktop, proc)
        shown_ms = time.time_ns() / 1e6 - exec_ms
        wait_for(lambda: listening(port), timeout=10, what="the inspector server")
        time.sleep(settle)
        driver = WebDriver(desktop, target=f"127.0.0.1:{port}")
        try:
            driver.attach()
            driver.wait_for_bridge()
            timing = driver.execute("""
                const nav = performance.getEntriesByType('navigation')[0];
                return {origin: performance.timeOrigin,
                        skew: Date.now() - (performance.timeOrigin + performance.now()),
                        response_end: nav.responseEnd,
                        dom_content_loaded: nav.domContentLoadedEventStart,
                        load_end: nav.loadEventEnd};""")
            with contextlib.suppress(Exception):
                driver.delete_session()
        finally:
            if driver.proc.poll() is None:
                driver.proc.terminate()
                driver.proc.wait(timeout=5)
    finally:
        end(proc)
    # The page's clock must be the wall clock this script reads, or the
    # subtraction below means nothing.
    if abs(timing["skew"]) > 5:
        raise RuntimeError(f"page clock differs from the wall clock by {timing['skew']} ms")
    origin = timing["origin"] - exec_ms
    return {
        "window_seen": shown_ms,
        "navigation_start": origin,
        "document_received": origin + timing["response_end"],
        "first_call": origin + timing["dom_content_loaded"],
        "load_end": origin + timing["load_end"],
    }


def end(proc):
    """Ends the program and the WebKit helpers below it, by PID."""
    end_process(proc, timeout=10)


def pss_kib(pid):
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    return 0


def process_name(pid):
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    return "?"


def thread_cpu_ns(pid):
    """{(tid, name): CPU time so far in nanoseconds} of every thread of the process."""
    threads = {}
    with contextlib.suppress(OSError):
        for tid in os.listdir(f"/proc/{pid}/task"):
            with contextlib.suppress(OSError):
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    ns = int(f.read().split()[0])
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    threads[(int(tid), f.read().strip())] = ns
    return threads


def process_cpu_ms(pid):
    """User and system time of the whole process, ended threads included; the
    kernel counts it in clock ticks (10 ms here)."""
    with contextlib.suppress(OSError):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")
    return 0.0


def main_thread_switches(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    return 0


def idle_numbers(desktop, program, idle_pss, idle_cpu):
    env = dict(desktop.env)
    env["HOME"] = desktop.make_home("idle")
    proc = start(desktop, [program], env, "idle")
    try:
        wait_for_window(desktop, proc)
        time.sleep(idle_pss)
        pids = [proc.pid, *descendants_of(proc.pid)]
        memory = [(pid, process_name(pid), pss_kib(pid)) for pid in pids]
        helpers = pids[1:]
        threads_before = thread_cpu_ns(proc.pid)
        app_before = process_cpu_ms(proc.pid)
        helpers_before = sum(process_cpu_ms(p) for p in helpers)
        switches_before = main_thread_switches(proc.pid)
        time.sleep(idle_cpu)
        threads_after = thread_cpu_ns(proc.pid)
        app_after = process_cpu_ms(proc.pid)
        helpers_after = sum(process_cpu_ms(p) for p in helpers)
        switches = main_thread_switches(proc.pid) - switches_before
        if proc.poll() is not None:
            raise RuntimeError("the program ended while idle")
    finally:
        end(proc)
    return {
        "pss_kib": {f"{name}[{pid}]": kib for pid, name, kib in memory},
        "pss_total_mib": sum(kib for _, _, kib in memory) / 1024,
        "app_cpu_ms": app_after - app_before,
        # Threads alive at both ends that ran in between, to the nanosecond.
        "app_busy_threads_ms": {
            f"{name}[{tid}]": (ns - threads_before[(tid, name)]) / 1e6
            for (tid, name), ns in threads_after.items()
            if (tid, name) in threads_before and ns != threads_before[(tid, name)]},
        "helpers_cpu_ms": helpers_after - helpers_before,
        "app_main_thread_voluntary_switches": switches,
    }


def summary(values):
    return {"median": statistics.median(values), "min": min(values), "max": max(values)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default=os.environ.get("KR_PROGRAM"),
                        help="the klivora-rizarozud binary (default: $KR_PROGRAM)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=2.0,
                        help="seconds between the window showing and the driver attaching")
    parser.add_argument("--idle-pss", type=float, default=10.0)
    parser.add_argument("--idle-cpu", type=float, default=20.0)
    parser.add_argument("--json", action="store_true", help="print the numbers as JSON")
    args = parser.parse_args()
    if not args.program or not os.access(args.program, os.X_OK):
        parser.error("--program (or KR_PROGRAM) must name the built klivora-rizarozud")
    program = os.path.abspath(args.program)

    load = os.getloadavg()
    with Desktop() as desktop:
        tray = desktop.start_tray_host()
        runs = []
        for run in range(args.runs):
            runs.append(first_call_ms(desktop, program, run, args.settle))
            # Every start registers one tray item; read it so the pipe stays empty.
            with contextlib.suppress(TimeoutError):
                tray.next_item(timeout=0.1)
        idle = idle_numbers(desktop, program, args.idle_pss, args.idle_cpu)

    result = {
        "load_average": load,
        "runs": runs,
        "first_call_ms": summary([r["first_call"] for r in runs]),
        "navigation_start_ms": summary([r["navigation_start"] for r in runs]),
        "idle": idle,
    }
    if args.json:
        print(json.dumps(result, indent=2))
        return
    print(f"load average at start: {load[0]:.2f} {load[1]:.2f} {load[2]:.2f} "
          f"on {os.cpu_count()} CPUs")
    for i, r in enumerate(runs):
        print(f"run {i + 1}: window seen {r['window_seen']:6.0f} ms, navigation start {r['navigation_start']:6.0f} ms, "
              f"document {r['document_received']:6.0f} ms, "
              f"first native call {r['first_call']:6.0f} ms, load end {r['load_end']:6.0f} ms")
    first = result["first_call_ms"]
    print(f"exec -> first native call: median {first['median']:.0f} ms "
          f"(min {first['min']:.0f}, max {first['max']:.0f}, {args.runs} runs)")
    print(f"PSS after {args.idle_pss:g} s idle: {idle['pss_total_mib']:.1f} MiB total")
    for name, kib in idle["pss_kib"].items():
        print(f"  {name:32} {kib / 1024:7.1f} MiB")
    print(f"CPU over {args.idle_cpu:g} s idle (10 ms ticks): app {idle['app_cpu_ms']:.0f} ms "
          f"(main thread {idle['app_main_thread_voluntary_switches']} voluntary switches), "
          f"WebKit helpers {idle['helpers_cpu_ms']:.0f} ms")
    for name, ms in idle["app_busy_threads_ms"].items():
        print(f"  app thread {name:24} {ms:7.2f} ms")


if __name__ == "__main__":
    main()
