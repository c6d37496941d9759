"""config.json survives the program being killed while prints and settings saves are under way.

Each round starts the real program on the same HOME, has the page save numbered settings records
through its command bridge in a tight loop while prints run against a pseudo-terminal, stops both
once to check that the file at rest holds the record the program runs with, starts them again,
kills the program with SIGKILL at a random moment, and checks the file it left.
PLOVEX_CRASH_SEED repeats a run; PLOVEX_CRASH_ROUNDS sets the number of rounds."""

import base64
import datetime
import json
import os
import random
import re
import shutil
import signal
import tempfile
import threading
import time
import urllib.error
import urllib.request

import harness
from harness import Program, PtyPrinter, wait_until

KEYS = ["printer_port", "printer_kind", "usb_vid", "usb_pid", "baud_rate", "server_port",
        "auto_start_server", "autostart_enabled", "last_print_at"]
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z$")
ROUNDS = int(os.environ.get("PLOVEX_CRASH_ROUNDS", "12"))
BUDGET_SECONDS = 60  # no round starts after this much time

# Record k of the page's saves: usb_pid carries k; odd and even records differ in length and in
# several fields, so a file mixed from two records or cut short cannot pass for either.
RECORD_JS = """
window.__crashRecord = (k) => ({
  printer_port: %(tty)s, printer_kind: "serial", usb_vid: k %% 2 ? 1046 : null, usb_pid: k,
  baud_rate: k %% 2 ? 115200 : 9600, server_port: %(port)d, auto_start_server: true,
  autostart_enabled: k %% 2 === 1, last_print_at: null});
"""

SAVE_LOOP_JS = """
(() => {
  window.__acked = -1;
  window.__saveError = null;
  window.__stop = false;
  window.__running = true;
  (async () => {
    for (let k = %d; k < 65536 && !window.__stop; k++) {
      const reply = await window.webkit.messageHandlers.ipc.postMessage(
          {cmd: "save_config_cmd", args: {config: window.__crashRecord(k)}});
      if (!reply || !("ok" in reply)) { window.__saveError = JSON.stringify(reply); return; }
      window.__acked = k;
    }
    window.__running = false;
  })();
  return true;
})()
"""


def record(k, tty, port):
    odd = k % 2 == 1
    return {"printer_port": tty, "printer_kind": "serial", "usb_vid": 1046 if odd else None,
            "usb_pid": k, "baud_rate": 115200 if odd else 9600, "server_port": port,
            "auto_start_server": True, "autostart_enabled": odd, "last_print_at": None}


def parse_stamp(text):
    head, _, frac = text[:-1].partition(".")
    t = datetime.datetime.strptime(head, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
    return t.timestamp() + (float("0." + frac) if frac else 0.0)


class Printing:
    """Threads that POST /print one job after another until stopped."""

    BODY = json.dumps({"data": base64.b64encode(b"crash test receipt\n").decode()}).encode()

    def __init__(self, port, threads=1):
        self.url = f"http://127.0.0.1:{port}/print"
        self.ok = 0
        self.failed = []
        self.done = threading.Event()
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._run, daemon=True) for _ in range(threads)]
        for t in self.threads:
            t.start()

    def _run(self):
        while not self.done.is_set():
            req = urllib.request.Request(self.url, data=self.BODY,
                                         headers={"Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(req, timeout=5) as r:
                    body = r.read()
                with self.lock:
                    if body == b'{"ok":true}':
                        self.ok += 1
                    else:
                        self.failed.append(body)
            except urllib.error.HTTPError as e:
                with self.lock:
                    self.failed.append(e.read())
            except OSError:
                # The program was killed under the request, or is being killed.
                time.sleep(0.01)

    def stop(self):
        self.done.set()
        for t in self.threads:
            t.join(10)


class CrashSafety(harness.DesktopTest):
    def check_file(self, data_dir, tty, port, started, acked):
        """The record in config.json after a kill, checked whole; returns it and its number (None
        for the record the test wrote first)."""
        path = os.path.join(data_dir, "config.json")
        with open(path, "rb") as f:
            raw = f.read()
        self.assertTrue(raw, "config.json is empty")
        text = raw.decode("utf-8")
        pairs = json.loads(text, object_pairs_hook=lambda p: p)
        self.assertEqual([k for k, _ in pairs], KEYS, text)
        got = dict(pairs)
        # Exactly the program's pretty form: two-space indent, no final line break.
        self.assertEqual(text, json.dumps(got, indent=2), "not the pretty form")
        stamp = got["last_print_at"]
        if stamp is not None:
            self.assertRegex(stamp, STAMP)
            self.assertGreaterEqual(parse_stamp(stamp), started - 1, text)
            self.assertLessEqual(parse_stamp(stamp), time.time() + 1, text)
        base = dict(got, last_print_at=None)
        k = got["usb_pid"]
        if k is None:
            self.assertEqual(base, dict(harness.config_record(port, True), printer_port=tty), text)
        else:
            self.assertIsInstance(k, int)
            self.assertEqual(base, record(k, tty, port), "a record that was never written")
            if stamp is None:
                # A save from the page; every one the page saw answered is on disk or superseded.
                self.assertGreaterEqual(k, acked, "an answered save was lost")
        if stamp is None and acked >= 0:
            self.assertIsNotNone(k, "an answered save was lost")
        return got, k

    def test_config_file_whole_after_kills(self):
        seed = int(os.environ.get("PLOVEX_CRASH_SEED", random.randrange(1 << 32)))
        print(f"seed {seed} (PLOVEX_CRASH_SEED repeats it)", flush=True)
        rng = random.Random(seed)
        printer = PtyPrinter()
        home = tempfile.mkdtemp(prefix="plovex-crash-")
        data_dir = os.path.join(home, ".local", "share", harness.IDENTIFIER)
        os.makedirs(data_dir)
        port = harness.free_port_block()
        with open(os.path.join(data_dir, "config.json"), "w") as f:
            json.dump(dict(harness.config_record(port, True), printer_port=printer.path), f,
                      indent=2)
        started = time.time()
        begun = time.monotonic()
        next_k = 0
        rounds = saves = prints = held = 0
        try:
            while rounds < ROUNDS and time.monotonic() - begun < BUDGET_SECONDS:
                with open(os.path.join(data_dir, "config.json")) as f:
                    loaded = json.load(f)
                acked, answered, done = self.run_round(rng, home, data_dir, port, next_k,
                                                       loaded, printer.path)
                saves += answered
                held += printer.release()
                prints += done
                got, k = self.check_file(data_dir, printer.path, port, started, acked)
                print(f"round {rounds}: {answered} saves and {done} prints answered; "
                      f"file holds record {k} "
                      f"({'from a print' if got['last_print_at'] else 'as saved'})", flush=True)
                next_k = max(acked, k if k is not None else 0) + 2
                self.assertLess(next_k, 60000)
                rounds += 1
            # Interrupted saves leave their temporary files behind: counted, not judged.
            leftovers = sorted(os.path.getsize(os.path.join(data_dir, n))
                               for n in os.listdir(data_dir) if n.startswith(".config.json."))
            print(f"{rounds} rounds in {time.monotonic() - begun:.1f} s, {saves} saves answered, "
                  f"{prints} prints ({printer.received} bytes at the printer, {held} kills "
                  f"during a job); "
                  f"{len(leftovers)} temporary files left, of {leftovers} bytes", flush=True)
            self.assertGreaterEqual(rounds, 3)
        finally:
            printer.close()
            shutil.rmtree(home, ignore_errors=True)

    def wait_busy(self, ins, printing, first_k):
        """Waits until a save and a print of this phase were answered."""
        try:
            wait_until(lambda: printing.ok > 0 and ins.evaluate("window.__acked") >= first_k, 10,
                       what="saves and prints")
        except AssertionError:
            state = ins.evaluate("[window.__acked, window.__saveError]")
            raise AssertionError(f"saves from {first_k}: answered up to {state[0]}, error "
                                 f"{state[1]}; {printing.ok} prints, failures {printing.failed}")

    def run_round(self, rng, home, data_dir, port, first_k, loaded, tty):
        """One run of the program, killed while saving and printing: the last save the page saw
        answered, and the numbers of saves and prints answered."""
        p = Program(home=home, write_config=False, inspector=True)
        printing = None
        ins = None
        try:
            # The server is up once it answers; it saved the bound port before that.
            wait_until(lambda: p.status(port), 20, what="the print server")
            ins = harness.Inspector(p.inspector_port)
            # The record the last kill left is the one this run started with.
            self.assertEqual(ins.ipc("get_config"), {"ok": loaded})
            ins.evaluate(RECORD_JS % {"tty": json.dumps(tty), "port": port})
            # Saves and prints together, then both stopped: at rest the file holds the record
            # the program runs with, which is what the next start would load.
            self.assertTrue(ins.evaluate(SAVE_LOOP_JS % first_k))
            printing = Printing(port)
            self.wait_busy(ins, printing, first_k)
            time.sleep(rng.uniform(0, 0.3))  # a random stretch of both at work, no wait for an event
            ins.evaluate("window.__stop = true")
            printing.stop()
            wait_until(lambda: ins.evaluate("window.__running") is False, 10, what="the last save")
            prints = printing.ok
            self.assertEqual(printing.failed, [])
            self.assertIsNone(ins.evaluate("window.__saveError"))
            running = ins.ipc("get_config")["ok"]
            with open(os.path.join(data_dir, "config.json")) as f:
                self.assertEqual(json.load(f), running, "the file lost the running record")
            at_rest = ins.evaluate("window.__acked")
            answered = at_rest - first_k + 1
            first_k = at_rest + 2
            # Both kinds of save under way again, then a kill at a random moment.
            self.assertTrue(ins.evaluate(SAVE_LOOP_JS % first_k))
            printing = Printing(port)
            self.wait_busy(ins, printing, first_k)
            time.sleep(rng.uniform(0, 0.4))  # the kill's random moment, no wait for an event
            acked, save_error = ins.evaluate("[window.__acked, window.__saveError]")
            os.kill(p.proc.pid, signal.SIGKILL)
            p.proc.wait(10)
        finally:
            if printing:
                printing.stop()
            if ins:
                ins.close()
            p.stop()
        self.assertIsNone(save_error)
        # One job at a time: none may fail (the killed run's jobs end with the connection).
        self.assertEqual(printing.failed, [])
        return acked, answered + acked - first_k + 1, prints + printing.ok

    def test_start_up_clears_leftovers_and_the_first_save_keeps_an_invalid_file(self):
        """What killed saves and hand edits leave behind: temporary files of the save older than a
        minute go at start-up (a fresh one may be another copy's save under way), and a config.json
        that holds no valid record is kept as config.json.invalid before the first save (the
        server start records its port) replaces it."""
        home = tempfile.mkdtemp(prefix="plovex-home-")
        try:
            data_dir = os.path.join(home, ".local", "share", harness.IDENTIFIER)
            os.makedirs(data_dir)
            typo = json.dumps(harness.config_record(7070, True), indent=2).replace(",", "", 1)
            with open(os.path.join(data_dir, "config.json"), "w") as f:
                f.write(typo)
            for name, age in ((".config.json.Stale1", 120), (".config.json.Fresh1", 5)):
                path = os.path.join(data_dir, name)
                with open(path, "w") as f:
                    f.write("{")
                when = time.time() - age
                os.utime(path, (when, when))
            with Program(home=home, write_config=False) as p:
                p.wait_log("HTTP server listening on 127.0.0.1:")
                kept = os.path.join(data_dir, "config.json.invalid")
                with open(kept) as f:
                    self.assertEqual(f.read(), typo)
                self.assertEqual(
                    sum(f"its content is kept in {kept}" in line for line in p.log_lines()), 1)
                with open(os.path.join(data_dir, "config.json")) as f:
                    self.assertTrue(json.load(f)["auto_start_server"])
                self.assertEqual(sorted(n for n in os.listdir(data_dir) if n.startswith(".")),
                                 [".config.json.Fresh1"])
        finally:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    harness.main()
