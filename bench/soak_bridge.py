#!/usr/bin/python3
"""Bridge soak: thousands of calls from the page through the real window,
while the program's own heap (mallinfo2, read by a preloaded probe; WebKit's
web process is not counted) is sampled after every batch.

    bench/soak   (builds everything and runs this after the monitor soak)

Prints the heap and resident memory after the first batch and at the end,
and fails when the heap grew by more than the bound.
"""

import argparse
import os
import sys
import time

from e2e.harness import Desktop, wait_for
from measure import Subject, bench_config, started, write_home

# Plain commands of every kind the page uses while it is open: records,
# status and a check of the autostart entry.
CALLS = ("get_stats", "load_config", "get_monitor_status", "is_autostart_enabled")
SCRIPT = """
const done = arguments[arguments.length - 1];
const calls = CALL_NAMES;
let i = 0, failed = 0;
const next = () => {
  if (i >= COUNT) return done(failed);
  const name = calls[i % calls.length];
  i += 1;
  window.bridge.invoke(name, {}).then(next, () => { failed += 1; next(); });
};
next();"""
HEAP_BOUND = 256 * 1024


def heap(probe):
    """(bytes in use, resident KiB) of the program, from the preloaded probe."""
    if os.path.exists(probe):
        os.unlink(probe)
    open(probe + ".ask", "w").close()
    wait_for(lambda: os.path.exists(probe), timeout=10, what="the heap probe")
    with open(probe, encoding="ascii") as f:
        used, rss = f.read().split()
    return int(used), int(rss)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True, help="the built kr_heap_probe library")
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--batch", type=int, default=1000)
    args = parser.parse_args()

    subject = Subject("program", args.program, "Klivora Rizarozud", "klivora-rizarozud", {})
    script = (SCRIPT.replace("CALL_NAMES", repr(list(CALLS)))
              .replace("COUNT", str(args.batch)))
    with Desktop() as desktop:
        home = desktop.make_home("soak-bridge")
        write_home(home, config=bench_config("/usr/bin/true"))
        probe = os.path.join(desktop.tmp, "heap")
        env = {"LD_PRELOAD": os.path.abspath(args.probe), "KR_HEAP_PROBE": probe}
        with started(desktop, subject, "soak", env_extra=env, automation=True,
                     home=home) as running:
            running.wait_for_window()
            driver = running.attach()
            samples = []
            begin = time.monotonic()
            for done in range(args.batch, args.calls + 1, args.batch):
                failed = driver.execute_async(script)
                if failed:
                    raise RuntimeError(f"{failed} calls failed in the batch up to {done}")
                time.sleep(0.5)
                samples.append((done, *heap(probe)))
            seconds = time.monotonic() - begin

    first, last = samples[0], samples[-1]
    grew = last[1] - first[1]
    print(f"bridge soak: {last[0]} calls in {seconds:.0f} s")
    print(f"{'figure':<24}{'after ' + str(first[0]):>14}{'after ' + str(last[0]):>14}{'bound':>10}")
    print(f"{'heap in use (bytes)':<24}{first[1]:>14}{last[1]:>14}{'+' + str(HEAP_BOUND):>10}")
    print(f"{'resident memory (KiB)':<24}{first[2]:>14}{last[2]:>14}{'':>10}")
    print("heap by batch: " + " ".join(str(used) for _, used, _ in samples))
    ok = grew <= HEAP_BOUND
    print("flat" if ok else "NOT FLAT")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
