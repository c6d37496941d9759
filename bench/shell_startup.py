#!/usr/bin/python3
"""Start-up time and memory of the real program.

Runs the built program several times on a private X server (Xvfb + openbox) and D-Bus session,
each with a fresh HOME and automatic server start, and prints the time from process start to the
print server's first answer to GET /status, then RSS and PSS (/proc/PID/smaps_rollup) of the main
process and of each web-view process 5 s after start-up. Given a second build directory, it
starts the two programs in turn and prints the times of each, so that both meet the same load.

    dbus-run-session -- /usr/bin/python3 bench/shell_startup.py [build dir] [runs, default 5] [other build dir]
"""

import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
builds = [os.path.abspath(d) for d in ([sys.argv[1] if len(sys.argv) > 1 else "build"] +
                                       sys.argv[3:4])]
os.environ["PLOVEX_BINARY_DIR"] = builds[0]
sys.path.insert(0, os.path.join(root, "tests", "component", "shell"))
import harness  # noqa: E402
import procs  # noqa: E402


def start_time(build):
    """Milliseconds from the start of the program to its first answer to GET /status, or None;
    the running program."""
    harness.BINARY = os.path.join(build, "plovex-print-tolvic")
    p = harness.Program(auto_start=True)
    start = time.monotonic()
    while p.status() is None and time.monotonic() - start < 10:
        time.sleep(0.002)
    elapsed = (time.monotonic() - start) * 1000 if p.status() is not None else None
    return elapsed, p


def print_memory(p):
    p.window()
    time.sleep(5)
    total_pss = 0
    print("process                 RSS MB   PSS MB")
    for r in procs.tree_readings(p.proc.pid):
        rss, pss = r["rss_kib"] // 1024, r["pss_kib"] // 1024
        total_pss += pss
        print(f"{r['name']:<22} {rss:7} {pss:8}")
    print(f"all processes PSS: {total_pss} MB")


def main():
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    desktop = harness.Desktop()
    try:
        times = {b: [] for b in builds}
        for i in range(runs):
            for b in builds:
                elapsed, p = start_time(b)
                try:
                    if elapsed is not None:
                        times[b].append(elapsed)
                    if i == runs - 1 and b == builds[0]:
                        print_memory(p)
                finally:
                    p.stop()
        for b in builds:
            t = sorted(times[b])
            if not t:
                print(f"{b}: GET /status was not answered within 10 s (no print server in this "
                      "build)")
                continue
            print(f"{b}: start to GET /status answered, {runs} runs: median {t[len(t) // 2]:.0f} "
                  f"ms, min {t[0]:.0f} ms, max {t[-1]:.0f} ms")
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
