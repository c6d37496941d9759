"""Runs the real program on a private X server with a window manager, on the D-Bus session that
dbus-run-session gives the test, each start with its own temporary HOME."""

import base64
import fcntl
import json
import os
import random
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
import urllib.request

BINARY = os.path.join(os.environ["PLOVEX_BINARY_DIR"], "plovex-print-tolvic")
ARTIFACTS = os.path.join(os.environ["PLOVEX_BINARY_DIR"], "test-artifacts")
IDENTIFIER = "com.plovex.print-tolvic"
TITLE = "Plovex Print Tolvic \u2014 Settings"


# Every wait is stretched by this factor (PLOVEX_TEST_TIME_SCALE, default 3), so that a loaded
# machine slows a test down instead of failing it; a wait that succeeds returns at once anyway.
TIME_SCALE = max(1.0, float(os.environ.get("PLOVEX_TEST_TIME_SCALE", "3")))


def wait_until(check, timeout=15.0, step=0.05, what="condition"):
    end = time.monotonic() + timeout * TIME_SCALE
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(step)


class Desktop:
    """Xvfb plus openbox, for the whole test module."""

    def __init__(self):
        self.xvfb = self.wm = None
        try:
            self._start()
        except BaseException:
            self.close()  # a half-started desktop would keep ctest waiting on its output
            raise

    def _start(self):
        r, w = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(w,), stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display
        # An openbox that exits before it manages the screen is started again, its error shown,
        # instead of being waited for.
        for attempt in range(3):
            errors = tempfile.TemporaryFile()
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                       stderr=errors)
            managed = wait_until(
                lambda: ("_NET_SUPPORTING_WM_CHECK" in xprop_root()) or self.wm.poll() is not None,
                what="openbox")
            if managed and self.wm.poll() is None:
                return
            errors.seek(0)
            error = errors.read().decode(errors="replace").strip()
            print(f"openbox exited with {self.wm.returncode}: {error}", file=sys.stderr)
        raise RuntimeError("openbox did not start")

    def close(self):
        for p in (self.wm, self.xvfb):
            if p is None:
                continue
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()


def xprop_root():
    return subprocess.run(["xprop", "-root"], capture_output=True, text=True).stdout


def test_port_end():
    """One past the highest port a test server may use: the start of the ports the kernel hands
    to outgoing connections, so that other tests' many client connections never take it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        low = 32768
    return low if 11000 < low <= 65535 else 32768


def free_port_block(count=10):
    """A first port such that it and the count-1 after it are free."""
    for _ in range(200):
        base = random.randint(10000, test_port_end() - count)
        socks = []
        try:
            for p in range(base, base + count):
                s = socket.socket()
                s.bind(("127.0.0.1", p))
                socks.append(s)
            return base
        except OSError:
            pass
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free port block")


TIOCGEXCL = 0x80045440  # not in Python's termios


class PtyPrinter:
    """A pseudo-terminal as the serial printer; a thread keeps draining its master side."""

    def __init__(self):
        self.master, self.slave = os.openpty()  # the slave stays open so reads never hit EIO
        self.path = os.ttyname(self.slave)
        self.received = 0
        self.done = False
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while not self.done:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    self.received += len(os.read(self.master, 65536))
                except OSError:
                    time.sleep(0.01)

    def release(self):
        """Clears the exclusive flag that a job killed with the program left on the terminal; a
        real port's terminal is freed when the program's descriptor closes, this one is kept
        open by the test. True when the flag was set."""
        flag = struct.unpack("i", fcntl.ioctl(self.slave, TIOCGEXCL, b"\0" * 4))[0]
        if flag:
            fcntl.ioctl(self.slave, termios.TIOCNXCL)
        return bool(flag)

    def close(self):
        self.done = True
        self.thread.join(5)
        os.close(self.master)
        os.close(self.slave)


def config_record(port, auto_start=False):
    return {"printer_port": None, "printer_kind": "serial", "usb_vid": None, "usb_pid": None,
            "baud_rate": 9600, "server_port": port, "auto_start_server": auto_start,
            "autostart_enabled": False, "last_print_at": None}


class Program:
    """One run of the program with its own HOME."""

    def __init__(self, args=(), auto_start=False, home=None, env=None, write_config=True,
                 inspector=False, preexec=None, config=None, binary=None):
        self.own_home = home is None
        self.home = home or tempfile.mkdtemp(prefix="plovex-home-")
        self.data_dir = os.path.join(self.home, ".local", "share", IDENTIFIER)
        self.log_path = os.path.join(self.data_dir, "logs", "print-tolvic.log")
        self.port = free_port_block()
        if write_config:
            os.makedirs(self.data_dir, exist_ok=True)
            record = config_record(self.port, auto_start)
            record.update(config or {})
            with open(os.path.join(self.data_dir, "config.json"), "w") as f:
                json.dump(record, f, indent=2)
        e = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        e.update({"HOME": self.home, "NO_AT_BRIDGE": "1", "TZ": "UTC"})
        self.inspector_port = None
        if inspector:
            self.inspector_port = free_port_block(1)
            e["WEBKIT_INSPECTOR_HTTP_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        for k, v in (env or {}).items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([binary or BINARY, *args], env=e, stdout=subprocess.DEVNULL,
                                     stderr=self.stderr, preexec_fn=preexec)

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout)

    def stderr_text(self):
        self.stderr.seek(0)
        return self.stderr.read().decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)
        self.stderr.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # The window.
    def window(self, timeout=20):
        def find():
            out = subprocess.run(["xdotool", "search", "--all", "--pid", str(self.proc.pid), "--name",
                                  "^" + TITLE + "$"], capture_output=True, text=True).stdout
            ids = out.split()
            return ids[0] if ids else None
        return wait_until(find, timeout, what="the window")

    def log_lines(self):
        try:
            with open(self.log_path) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_log(self, text, timeout=15):
        return wait_until(lambda: any(text in line for line in self.log_lines()), timeout,
                          what=f"log line {text!r}")

    def status(self, port=None):
        """GET /status on the first port (or the given one): the JSON reply or None."""
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port or self.port}/status",
                                        timeout=1) as r:
                return json.loads(r.read())
        except OSError:
            return None


def map_state(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None


def geometry(wid):
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    g = {}
    for line in out.splitlines():
        line = line.strip()
        for key, name in (("Absolute upper-left X:", "x"), ("Absolute upper-left Y:", "y"),
                          ("Width:", "width"), ("Height:", "height")):
            if line.startswith(key):
                g[name] = int(line.split(":", 1)[1])
    return g


def xprop(wid, *props):
    return subprocess.run(["xprop", "-id", wid, *props], capture_output=True, text=True).stdout


def is_minimized(wid):
    return "_NET_WM_STATE_HIDDEN" in xprop(wid, "_NET_WM_STATE")


class Inspector:
    """WebKit's remote inspector over a WebSocket: evaluates script in the program's page."""

    def __init__(self, port, timeout=20):
        def page_listed():
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=1) as r:
                    return b"/socket/" in r.read()
            except OSError:
                return False
        wait_until(page_listed, timeout, what="the inspector")
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/", timeout=1) as r:
            html = r.read().decode()
        path = html[html.index("/socket/"):].split("'", 1)[0]
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise RuntimeError(head.decode(errors="replace"))
        self.buf = b""
        self.next_id = 0
        self.target = None
        while self.target is None:
            self._track(self._recv())
        # A load may swap the page's process: wait for the page to be the compiled-in one.
        wait_until(lambda: self.evaluate("location.href").startswith("plovex://"), timeout,
                   what="the page in the inspector")

    def _track(self, msg):
        method = msg.get("method")
        if method == "Target.targetCreated":
            self.target = msg["params"]["targetInfo"]["targetId"]
        elif method == "Target.didCommitProvisionalTarget":
            self.target = msg["params"]["newTargetId"]

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _send(self, obj):
        data = json.dumps(obj).encode()
        mask = os.urandom(4)
        n = len(data)
        head = bytes([0x81])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("inspector connection closed")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def _recv(self):
        payload = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            payload += self._read(n)
            if b0 & 0x80:
                return json.loads(payload)

    def _call(self, method, params):
        self.next_id += 1
        inner = self.next_id
        self._send({"id": inner, "method": "Target.sendMessageToTarget",
                    "params": {"targetId": self.target,
                               "message": json.dumps({"id": inner, "method": method,
                                                      "params": params})}})
        while True:
            msg = self._recv()
            self._track(msg)
            if msg.get("method") == "Target.dispatchMessageFromTarget":
                reply = json.loads(msg["params"]["message"])
                if reply.get("id") == inner:
                    if "error" in reply:
                        raise RuntimeError(reply["error"])
                    return reply["result"]

    def evaluate(self, expression):
        """The value of the expression; a Promise is awaited."""
        r = self._call("Runtime.evaluate", {"expression": expression, "returnByValue": False,
                                            "objectGroup": "harness"})
        obj = r["result"]
        if r.get("wasThrown"):
            raise RuntimeError(obj.get("description"))
        if obj.get("subtype") == "promise" or obj.get("className") == "Promise":
            r = self._call("Runtime.awaitPromise", {"promiseObjectId": obj["objectId"],
                                                    "returnByValue": True})
            obj = r["result"]
            if r.get("wasThrown"):
                raise RuntimeError(obj.get("description"))
            return obj.get("value")
        if "objectId" in obj:
            r = self._call("Runtime.callFunctionOn", {"objectId": obj["objectId"],
                                                      "functionDeclaration": "function(){return this}",
                                                      "returnByValue": True})
            return r["result"].get("value")
        return obj.get("value")

    def release_objects(self):
        """Lets the page drop the results it keeps for evaluate (a long run calls this now and
        then, or the page grows by every value it ever returned)."""
        self._call("Runtime.releaseObjectGroup", {"objectGroup": "harness"})

    def ipc(self, cmd, args=None):
        """The shell's raw answer to a page call: {"ok": value} or {"error": text}."""
        call = json.dumps({"cmd": cmd, "args": args if args is not None else {}})
        return self.evaluate(f"window.webkit.messageHandlers.ipc.postMessage({call})")


class DesktopTest(unittest.TestCase):
    desktop = None

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()

    @classmethod
    def tearDownClass(cls):
        cls.desktop.close()


def main():
    unittest.main(verbosity=2)
