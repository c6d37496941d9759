#!/usr/bin/python3
"""Start-up time and memory of the real program.

Runs the built program several times on a private X server (Xvfb + openbox) and D-Bus session,
each with a fresh HOME and automatic server start, and prints the time from process start to the
print server's first answer to GET /status, then RSS and PSS (/proc/PID/smaps_rollup) of the main
process and of each web-view process 5 s after start-up.

    dbus-run-session -- /usr/bin/python3 bench/shell_startup.py [build dir] [runs, default 5]
"""

import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["PLOVEX_BINARY_DIR"] = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
sys.path.insert(0, os.path.join(root, "tests", "component", "shell"))
import harness  # noqa: E402
import procs  # noqa: E402


def main():
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    desktop = harness.Desktop()
    try:
        times = []
        for i in range(runs):
            p = harness.Program(auto_start=True)
            start = time.monotonic()
            try:
                while p.status() is None and time.monotonic() - start < 10:
                    time.sleep(0.002)
                if p.status() is not None:
                    times.append((time.monotonic() - start) * 1000)
                if i == runs - 1:
                    p.window()
                    time.sleep(5)
                    total_pss = 0
                    print("process                 RSS MB   PSS MB")
                    for r in procs.tree_readings(p.proc.pid):
                        rss, pss = r["rss_kib"] // 1024, r["pss_kib"] // 1024
                        total_pss += pss
                        print(f"{r['name']:<22} {rss:7} {pss:8}")
                    print(f"all processes PSS: {total_pss} MB")
            finally:
                p.stop()
        times.sort()
        if not times:
            print("GET /status was not answered within 10 s (no print server in this build)")
            return
        print(f"start to GET /status answered, {runs} runs: median {times[len(times) // 2]:.0f} ms, "
              f"min {times[0]:.0f} ms, max {times[-1]:.0f} ms")
    finally:
        desktop.close()


if __name__ == "__main__":
    main()
