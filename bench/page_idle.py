#!/usr/bin/python3
"""Memory and idle CPU of the program with its settings page polling the status.

Starts the built program on a private X server (Xvfb + openbox) and D-Bus session with a fresh
HOME, waits for start-up, then reads RSS and PSS (/proc/PID/smaps_rollup) and CPU time
(/proc/PID/stat) of the program and every process below it (the web view's processes), once
after start-up and once after the idle period, and prints the figures.

    /usr/bin/python3 bench/page_idle.py [build dir] [idle seconds, default 600]
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from procs import tree_readings as sample

IDENTIFIER = "com.plovex.print-tolvic"


def show(title, procs):
    print(title)
    for p in procs:
        print(f"  {p['name']:<22} pid {p['pid']:>7}  RSS {p['rss_kib'] / 1024:7.1f} MiB  "
              f"PSS {p['pss_kib'] / 1024:7.1f} MiB  CPU {p['cpu_s']:7.2f} s")
    rss = sum(p["rss_kib"] for p in procs) / 1024
    pss = sum(p["pss_kib"] for p in procs) / 1024
    print(f"  {'all':<22} {len(procs):>11}  RSS {rss:7.1f} MiB  PSS {pss:7.1f} MiB")
    return rss, pss


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    idle = float(sys.argv[2]) if len(sys.argv) > 2 else 600.0
    binary = os.path.abspath(os.path.join(build, "plovex-print-tolvic"))
    home = tempfile.mkdtemp(prefix="plovex-bench-")
    data = os.path.join(home, ".local", "share", IDENTIFIER)
    os.makedirs(data)
    with open(os.path.join(data, "config.json"), "w") as f:
        json.dump({"printer_port": None, "printer_kind": "serial", "usb_vid": None, "usb_pid": None,
                   "baud_rate": 9600, "server_port": 47070, "auto_start_server": True,
                   "autostart_enabled": False, "last_print_at": None}, f, indent=2)
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
    env.update({"HOME": home, "NO_AT_BRIDGE": "1"})
    env.pop("DISPLAY", None)
    # The program runs as the session's one child, so its pid is the one that `exec` keeps.
    script = ('Xvfb :$1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null & x=$!; sleep 1; '
              'export DISPLAY=:$1; openbox --sm-disable >/dev/null 2>&1 & '
              'dbus-run-session -- "$2" & echo $! > "$3"; wait $!; kill $x')
    display = str(90 + os.getpid() % 100)
    pidfile = os.path.join(home, "session.pid")
    runner = subprocess.Popen(["bash", "-c", script, "_", display, binary, pidfile], env=env,
                              start_new_session=True)
    try:
        time.sleep(3)
        with open(pidfile) as f:
            session = int(f.read())
        time.sleep(12)  # start-up, page load and the first status polls
        procs = [p for p in sample(session) if p["pid"] != session and p["name"] != "dbus-daemon"]
        if not any(p["name"].startswith("plovex") for p in procs):
            sys.exit("the program is not running")
        main_pid = next(p["pid"] for p in procs if p["name"].startswith("plovex"))
        first = sample(main_pid)
        print(f"idle period: {idle:.0f} s; the page polls get_status every 2 s")
        rss0, pss0 = show("after start-up:", first)
        time.sleep(idle)
        second = sample(main_pid)
        rss1, pss1 = show(f"after {idle:.0f} s:", second)
        before = {p["pid"]: p["cpu_s"] for p in first}
        cpu = sum(p["cpu_s"] - before.get(p["pid"], 0.0) for p in second)
        print(f"growth: RSS {rss1 - rss0:+.1f} MiB, PSS {pss1 - pss0:+.1f} MiB")
        print(f"CPU while idle: {cpu:.2f} s in {idle:.0f} s = {100 * cpu / idle:.3f} % of one core")
    finally:
        os.killpg(runner.pid, 15)
        runner.wait(10)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
