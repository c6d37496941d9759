"""The real program's connections: started with the descriptor limit of a desktop session (soft
1024) it keeps serving other clients while a thousand idle kept-alive connections are open, and
the processes that it starts inherit none of its descriptors."""

import base64
import json
import os
import resource
import socket
import urllib.request

import harness
from harness import Program, wait_until

IDLE = 1000
STATUS = b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def session_limit():
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(1024, hard), hard))


def open_files_limits(pid):
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                soft, hard = line.split()[3:5]
                return soft, hard
    raise AssertionError("no open-files line")


def status_on(sock):
    """One GET /status on a kept-alive connection; the reply's bytes."""
    sock.sendall(STATUS)
    reply = b""
    while not reply.endswith(b'"running":true}'):
        chunk = sock.recv(4096)
        if not chunk:
            raise AssertionError("connection closed")
        reply += chunk
    return reply


class Connections(harness.DesktopTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # This process holds the client ends: its own budget must not be what runs out.
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        if hard < IDLE + 200:
            raise AssertionError(f"hard descriptor limit {hard} too low for this test")

    def test_thousand_idle_connections_with_the_session_limit(self):
        master, slave = os.openpty()
        printer = os.ttyname(slave)
        idle = []
        try:
            with Program(auto_start=True, preexec=session_limit,
                         config={"printer_port": printer}) as p:
                p.wait_log(f"HTTP server listening on 127.0.0.1:{p.port}")
                soft, hard = open_files_limits(p.proc.pid)
                self.assertEqual(soft, hard, "the program keeps the session's soft limit")
                for i in range(IDLE):
                    s = socket.create_connection(("127.0.0.1", p.port), timeout=10)
                    idle.append(s)
                    try:
                        status_on(s)
                    except OSError as e:
                        raise AssertionError(f"idle connection {i} got no reply: {e}")
                # Others still print and read the status.
                job = b"\x1b@receipt\n"
                req = urllib.request.Request(
                    f"http://127.0.0.1:{p.port}/print",
                    data=json.dumps({"data": base64.b64encode(job).decode()}).encode(),
                    headers={"Content-Type": "application/json"})
                with urllib.request.urlopen(req, timeout=10) as r:
                    self.assertEqual((r.status, r.read()), (200, b'{"ok":true}'))
                got = b""
                while len(got) < len(job):
                    got += os.read(master, 4096)
                self.assertEqual(got, job)
                self.assertTrue(p.status()["running"])
                # The idle ones were kept, not dropped.
                for i, s in enumerate(idle):
                    self.assertIn(b"200 OK", status_on(s), f"idle connection {i}")
        finally:
            for s in idle:
                s.close()
            os.close(master)
            os.close(slave)

    def test_web_view_processes_hold_no_descriptor_of_the_program(self):
        """The web view starts its processes after the server and the log file are open; a
        listening socket they inherited would keep the port taken after a stop."""
        with Program(auto_start=True) as p:
            wait_until(lambda: p.status() is not None, what="the server")
            listener = listening_inode(p.port)
            kids = wait_until(lambda: web_processes(p.proc.pid), what="the web view's processes")
            for pid in kids:
                links = fd_links(pid)
                self.assertNotIn(f"socket:[{listener}]", links, pid)
                self.assertNotIn(os.path.realpath(p.log_path), links, pid)


def listening_inode(port):
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1] == f"0100007F:{port:04X}" and fields[3] == "0A":  # LISTEN
                return fields[9]
    raise AssertionError(f"nothing listens on port {port}")


def web_processes(pid):
    """The WebKit processes below the program."""
    found = []
    for d in os.listdir("/proc"):
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name, rest = stat.split("(", 1)[1].rsplit(")", 1)
        if int(rest.split()[1]) == pid and name.startswith("WebKit"):
            found.append(int(d))
    return found if len(found) >= 2 else None


def fd_links(pid):
    links = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            links.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return links


if __name__ == "__main__":
    harness.main()
