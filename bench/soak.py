#!/usr/bin/python3
"""Soak run of the real program under a steady mixed load, bounded in time, loopback only.

Starts the built program on a private X server (Xvfb + openbox) and its own D-Bus session with a
fresh HOME, a pseudo-terminal as the serial printer, a private cupsd with one raw queue for the
spooler listing, and the print server started automatically. For the whole run:

- GET /status on a keep-alive connection, opened anew every 20 requests;
- POST /print of random bytes on a new connection each, with now and then an invalid base64 body;
- the page's commands get_config, save_config_cmd (with the record just read), get_status,
  list_ports and test_print through the page's bridge, evaluated in the page over the inspector;
- the master side of the pseudo-terminal drained and its bytes counted.

Once a minute it prints RSS, PSS, open descriptors and threads of the main process, RSS of the
web-view processes and the request and error counts; at the end the growth after the warm-up and
whether every byte of every successful print arrived.

    /usr/bin/python3 bench/soak.py [build dir] [seconds, default 1200] [warm-up s, default 300]

PLOVEX_SOAK_SAMPLE=seconds samples more often than once a minute, for a short trial run.
"""

import base64
import http.client
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# A session bus of its own, whoever starts the script.
if os.environ.get("PLOVEX_SOAK_BUS") != str(os.getppid()):
    os.environ["PLOVEX_SOAK_BUS"] = str(os.getpid())
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable,
                                   os.path.abspath(__file__), *sys.argv[1:]])

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
os.environ["PLOVEX_BINARY_DIR"] = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
sys.path.insert(0, os.path.join(ROOT, "tests", "component", "shell"))
import harness  # noqa: E402
import procs  # noqa: E402

STATUS_PAUSE = 0.05  # about 20 GET /status a second
PRINT_PAUSE = 0.2  # about 5 prints a second, each of 1 to 4096 bytes
PAGE_PAUSE = 0.1  # between rounds of the five commands
BAD_PRINT_EVERY = 25
RECEIPT_BYTES = 44  # the test receipt's fixed length
SAMPLE_EVERY = float(os.environ.get("PLOVEX_SOAK_SAMPLE", 60))
BUSY = "Device or resource busy"  # two jobs on one serial port at once: the later one fails to open


class Tally:
    """Counts per kind and outcome, and the first few texts of each unexpected error."""

    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}
        self.examples = {}
        self.bytes_expected = 0

    def add(self, kind, outcome, detail=None, printed=0):
        with self.lock:
            self.counts[(kind, outcome)] = self.counts.get((kind, outcome), 0) + 1
            self.bytes_expected += printed
            if outcome == "error":
                seen = self.examples.setdefault(kind, [])
                if len(seen) < 5 and detail not in seen:
                    seen.append(detail)

    def get(self, kind, outcome):
        with self.lock:
            return self.counts.get((kind, outcome), 0)


def status_load(port, stop, tally):
    conn, n = None, 0
    while not stop.wait(STATUS_PAUSE):
        try:
            if conn is None or n % 20 == 0:
                if conn is not None:
                    conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            n += 1
            conn.request("GET", "/status")
            r = conn.getresponse()
            body = r.read()
            if r.status == 200 and json.loads(body).get("running") is True:
                tally.add("status", "ok")
            else:
                tally.add("status", "error", f"{r.status} {body[:200]!r}")
        except (OSError, http.client.HTTPException, ValueError) as e:
            tally.add("status", "error", repr(e))
            conn = None


def print_load(port, stop, tally):
    n = 0
    while not stop.wait(PRINT_PAUSE):
        n += 1
        bad = n % BAD_PRINT_EVERY == 0
        data = os.urandom(random.randint(1, 4096))
        body = json.dumps({"data": "not base64!" if bad else base64.b64encode(data).decode()})
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            try:
                conn.request("POST", "/print", body, {"Content-Type": "application/json"})
                r = conn.getresponse()
                status, reply = r.status, json.loads(r.read())
            finally:
                conn.close()
        except (OSError, http.client.HTTPException, ValueError) as e:
            tally.add("print", "error", repr(e))
            continue
        error = str(reply.get("error", ""))
        if bad and status == 400 and error.startswith("Invalid base64: "):
            tally.add("print", "refused")
        elif not bad and status == 200 and reply == {"ok": True}:
            tally.add("print", "ok", printed=len(data))
        elif not bad and status == 500 and error.endswith(BUSY):
            tally.add("print", "busy")
        else:
            tally.add("print", "error", f"{status} {reply}")


def page_round(ins, tally, printer):
    config = ins.ipc("get_config")
    ok = isinstance(config.get("ok"), dict) and config["ok"].get("printer_port") == printer
    tally.add("page", "ok" if ok else "error", f"get_config {config}")
    if not ok:
        return
    saved = ins.ipc("save_config_cmd", {"config": config["ok"]})
    tally.add("page", "ok" if saved == {"ok": None} else "error", f"save_config_cmd {saved}")
    status = ins.ipc("get_status")
    ok = isinstance(status.get("ok"), dict) and status["ok"].get("server_running") is True
    tally.add("page", "ok" if ok else "error", f"get_status {status}")
    ports = ins.ipc("list_ports")
    ok = isinstance(ports.get("ok"), list) and any(e["kind"] == "spooler" for e in ports["ok"])
    tally.add("page", "ok" if ok else "error", f"list_ports {ports}")
    receipt = ins.ipc("test_print")
    if receipt == {"ok": None}:
        tally.add("page", "ok", printed=RECEIPT_BYTES)
    elif str(receipt.get("error", "")).endswith(BUSY):
        tally.add("page", "busy")
    else:
        tally.add("page", "error", f"test_print {receipt}")


def page_load(p, ins, printer, stop, tally):
    rounds = 0
    while not stop.wait(PAGE_PAUSE):
        try:
            if ins is None:
                ins = harness.Inspector(p.inspector_port)
            page_round(ins, tally, printer)
            rounds += 1
            if rounds % 50 == 0:
                ins.release_objects()
        except (OSError, RuntimeError, AssertionError, ValueError) as e:
            tally.add("page", "error", repr(e))
            if ins is not None:
                ins.close()
            ins = None
            stop.wait(5)
    if ins is not None:
        ins.close()


def sample(pid, tally, drained):
    main = procs.reading(pid)
    main["fds"] = procs.open_fds(pid)
    web = [r for r in procs.tree_readings(pid, pss=False) if r["pid"] != pid]
    main["web"] = {}
    for r in web:
        main["web"][r["name"]] = main["web"].get(r["name"], 0) + r["rss_kib"]
    main["counts"] = {k: tally.get(*k) for k in
                      [(kind, o) for kind in ("status", "print", "page")
                       for o in ("ok", "busy", "refused", "error")]}
    main["drained"] = drained
    main["load"] = load_average()
    return main


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


HEADER = ("   min  main RSS   PSS   fds thr |  web RSS  net RSS |  status ok  err |"
          "  print ok  busy  400  err |  page ok  busy  err |  pty bytes | load")


def show(t, s):
    c = s["counts"]
    web = s["web"].get("WebKitWebProces", 0) / 1024  # comm keeps 15 characters
    net = s["web"].get("WebKitNetworkPr", 0) / 1024
    print(f"{t / 60:6.1f} {s['rss_kib'] / 1024:9.1f} {s['pss_kib'] / 1024:5.1f} {s['fds']:5} "
          f"{s['threads']:3} | {web:8.1f} {net:8.1f} | {c[('status', 'ok')]:10} "
          f"{c[('status', 'error')]:4} | {c[('print', 'ok')]:9} {c[('print', 'busy')]:5} "
          f"{c[('print', 'refused')]:4} {c[('print', 'error')]:4} | {c[('page', 'ok')]:8} "
          f"{c[('page', 'busy')]:5} {c[('page', 'error')]:4} | {s['drained']:10} | "
          f"{s['load'].split()[0]}", flush=True)


def slope_per_hour(points):
    """Least-squares slope of (seconds, value) points, per hour."""
    if len(points) < 2:
        return 0.0
    n = len(points)
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    var = sum((t - mt) ** 2 for t, _ in points)
    return 3600 * sum((t - mt) * (v - mv) for t, v in points) / var if var else 0.0


def summary(samples, warmup, tally, drained, p, printer):
    after = [(t, s) for t, s in samples if t >= warmup] or samples[-1:]
    (t0, first), (t1, last) = after[0], samples[-1]
    print(f"\nafter the warm-up ({t0 / 60:.1f} to {t1 / 60:.1f} min):")

    def line(label, get, unit, scale=1.0):
        values = [get(s) / scale for _, s in after]
        slope = slope_per_hour([(t, get(s) / scale) for t, s in after])
        print(f"  {label:<22} {values[0]:9.1f} -> {values[-1]:9.1f} {unit:<4} "
              f"({values[-1] - values[0]:+.1f}; max {max(values):.1f}; fit {slope:+.1f} {unit}/h)")

    line("main RSS", lambda s: s["rss_kib"], "MiB", 1024)
    line("main PSS", lambda s: s["pss_kib"], "MiB", 1024)
    line("main open fds", lambda s: s["fds"], "")
    line("main threads", lambda s: s["threads"], "")
    for name in sorted(last["web"]):
        line(f"{name} RSS", lambda s, n=name: s["web"].get(n, 0), "MiB", 1024)
    minutes = (t1 - samples[0][0]) / 60
    c = last["counts"]
    print(f"requests in {minutes:.1f} min: GET /status {c[('status', 'ok')]} ok, "
          f"{c[('status', 'error')]} errors; POST /print {c[('print', 'ok')]} ok, "
          f"{c[('print', 'busy')]} port busy, {c[('print', 'refused')]} invalid base64 refused, "
          f"{c[('print', 'error')]} errors; page commands {c[('page', 'ok')]} ok, "
          f"{c[('page', 'busy')]} test print on a busy port, {c[('page', 'error')]} errors")
    for kind, texts in sorted(tally.examples.items()):
        for text in texts:
            print(f"  {kind} error: {text}")
    print(f"pty bytes: {drained} received, {tally.bytes_expected} sent by successful prints")
    with open(os.path.join(p.data_dir, "config.json")) as f:
        record = json.load(f)
    print(f"config.json after the run: printer_port {record['printer_port']!r}, "
          f"last_print_at {record['last_print_at']}")
    errors = sum(1 for line in p.log_lines() if "[ERROR]" in line)
    print(f"log: {len(p.log_lines())} lines, {errors} errors; stderr {len(p.stderr_text())} bytes")
    healthy = (p.proc.poll() is None and drained == tally.bytes_expected
               and record["printer_port"] == printer
               and not any(c[(k, "error")] for k in ("status", "print", "page")))
    print("end state: " + ("sound" if healthy else "NOT SOUND"))
    return healthy


def main():
    duration = float(sys.argv[2]) if len(sys.argv) > 2 else 1200.0
    warmup = float(sys.argv[3]) if len(sys.argv) > 3 else min(300.0, duration / 4)
    print(f"soak: {duration:.0f} s, warm-up {warmup:.0f} s; load average at start "
          f"{load_average()}", flush=True)
    pty = harness.PtyPrinter()  # the slave stays open here, so the terminal outlives each job
    printer = pty.path
    cups = tempfile.mkdtemp(prefix="plovex-soak-cups-")
    fixture = os.path.join(ROOT, "scripts", "cupsd-fixture.sh")
    subprocess.run(["bash", fixture, "start", cups], check=True, stdout=subprocess.DEVNULL)
    desktop = p = None
    stop = threading.Event()
    threads = []
    try:
        # Nothing listens there: the queue is only listed, never printed to.
        subprocess.run(["bash", fixture, "add-queue", cups, "soak", "socket://127.0.0.1:9"],
                       check=True, stdout=subprocess.DEVNULL)
        desktop = harness.Desktop()
        p = harness.Program(auto_start=True, inspector=True,
                            config={"printer_port": printer, "printer_kind": "serial"},
                            env={"CUPS_SERVER": os.path.join(cups, "cups.sock")})
        p.window()
        harness.wait_until(p.status, 20, what="the print server")
        ins = harness.Inspector(p.inspector_port)  # waits for the page
        tally = Tally()
        for target, args in ((status_load, (p.port, stop, tally)),
                             (print_load, (p.port, stop, tally)),
                             (page_load, (p, ins, printer, stop, tally))):
            threads.append(threading.Thread(target=target, args=args, daemon=True))
            threads[-1].start()
        start = time.monotonic()
        print(HEADER)
        samples = [(0.0, sample(p.proc.pid, tally, pty.received))]
        show(0.0, samples[-1][1])
        while True:
            t = time.monotonic() - start
            if t >= duration or p.proc.poll() is not None:
                break
            time.sleep(min(SAMPLE_EVERY - t % SAMPLE_EVERY, duration - t))
            t = time.monotonic() - start
            if p.proc.poll() is not None:
                break
            samples.append((t, sample(p.proc.pid, tally, pty.received)))
            show(t, samples[-1][1])
        stop.set()
        for th in threads:
            th.join(60)
        if p.proc.poll() is not None:
            print(f"the program ended during the run with code {p.proc.returncode}:\n"
                  f"{p.stderr_text()[-2000:]}")
            return 1
        end = time.monotonic() + 10
        while pty.received < tally.bytes_expected and time.monotonic() < end:
            time.sleep(0.1)
        print(f"load average at the end {load_average()}")
        return 0 if summary(samples, warmup, tally, pty.received, p, printer) else 1
    finally:
        stop.set()
        stuck = [th for th in threads if th.is_alive()]
        if stuck:
            print(f"{len(stuck)} load threads did not stop")
        if p is not None:
            p.stop()
        if desktop is not None:
            desktop.close()
        subprocess.run(["bash", fixture, "stop", cups], stdout=subprocess.DEVNULL)
        shutil.rmtree(cups, ignore_errors=True)
        pty.close()


if __name__ == "__main__":
    sys.exit(main())
