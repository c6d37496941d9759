#!/usr/bin/env python3
"""Throughput and latency of the print server, beside nginx and beside a bare device loop.

    /usr/bin/python3 bench/server_bench.py [BUILD_DIR] [SECONDS] [BASELINE_BUILD_DIR]

Builds the driver bench_server_driver in BUILD_DIR (default: build), then measures in one run:

1. GET /status with no printer configured and with a serial printer configured (every request
   then runs the presence check), with wrk at 1 and at 64 connections, against a private nginx
   instance on another loopback port that answers a fixed 70-byte JSON body;
2. sequential POST /print of a 1 KiB job to a drained pseudo-terminal, in alternating rounds
   with a loop that only opens, configures, writes, drains and closes the same terminal, the
   program's own save of the same settings record alone, and a GET /status round trip to the
   nginx instance over one kept-alive connection; the goal is a per-job overhead (server minus
   device loop minus save) of at most two nginx round trips, on disk and on tmpfs;
3. a POST /print with a 2 MiB body on a new connection each time: with no printer, beside the
   same request to nginx (which reads the whole body into memory, then answers), the goal being
   at most 3 x nginx's time; to the pseudo-terminal, beside the bare device loop with the same
   bytes, the goal being at most 2 x the loop's time; and the server-side steps on their own.
   The first two requests of each connection loop after the start are timed apart;
4. 300 connections that each declare a 2 MiB print body and send one byte of it, then hold:
   the growth of the server's resident memory (goal: at most 64 MB) and GET /status before and
   while they hold.

SECONDS is the length of each wrk run (default 10). With BASELINE_BUILD_DIR, the
bench_server_driver already built there (an older tree) takes its turns beside the others in 1
and 2, and runs 3 and 4 after the current one, so that the two builds are compared in one
session.
Prints figures; asserts nothing.
"""

import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

WRK_THREADS = 4
# The serial printer named in the settings for the second /status pass: only listed, never opened.
SERIAL_PRINTER = "/dev/ttyS0"
WRK_ROUNDS = 3
PRINT_JOBS = 500
PRINT_ROUNDS = 5
LARGE_RUNS = 10
DECLARED_CONNECTIONS = 300

STATUS_70 = '{"port":7070,"printer":null,"printerConnected":false,"running":true}'
STATUS_70 = STATUS_70[:-1] + " " * (70 - len(STATUS_70)) + "}"
assert len(STATUS_70) == 70

# The echo module (a dependency of nginx-light) reads a request's body before the reply.
NGINX_ECHO_MODULE = "/usr/lib/nginx/modules/ngx_http_echo_module.so"

NGINX_CONF = """\
load_module {echo_module};
daemon off;
master_process on;
worker_processes auto;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  access_log off;
  client_body_temp_path {prefix}/body;
  proxy_temp_path {prefix}/proxy;
  fastcgi_temp_path {prefix}/fastcgi;
  uwsgi_temp_path {prefix}/uwsgi;
  scgi_temp_path {prefix}/scgi;
  keepalive_requests 100000000;
  server {{
    listen 127.0.0.1:{port};
    location = /status {{
      default_type application/json;
      return 200 '{body}';
    }}
    # Reads a body of up to the print endpoint's limit into memory, then answers.
    location = /print {{
      client_max_body_size 3m;
      client_body_buffer_size 3m;
      default_type application/json;
      echo_read_request_body;
      echo -n '{{"ok":true}}';
    }}
  }}
}}
"""


def log(text):
    print(text, flush=True)


def load():
    return "load average {:.1f} / {:.1f} / {:.1f}".format(*os.getloadavg())


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_answering(port, proc, what):
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit(f"{what} exited with {proc.returncode}")
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/status", timeout=1) as r:
                return r.headers.get("Content-Type"), r.read()
        except OSError:
            time.sleep(0.05)
    sys.exit(f"{what} did not answer on port {port}")


def start_nginx(prefix):
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        sys.exit("nginx not found: run scripts/install-deps.sh (package nginx-light)")
    if not os.path.exists(NGINX_ECHO_MODULE):
        sys.exit(f"{NGINX_ECHO_MODULE} not found: run scripts/install-deps.sh (nginx-light)")
    port = free_port()
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(prefix=prefix, port=port, body=STATUS_70,
                                  echo_module=NGINX_ECHO_MODULE))
    cmd = [nginx, "-p", prefix, "-c", conf, "-e", os.path.join(prefix, "error.log")]
    if os.geteuid() == 0:
        # Never a root instance: the master and its workers run as nobody.
        nobody = pwd.getpwnam("nobody")
        os.chown(prefix, nobody.pw_uid, nobody.pw_gid)
        os.chown(conf, nobody.pw_uid, nobody.pw_gid)
        cmd = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
               "--clear-groups", "--"] + cmd
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL)
    kind, body = wait_answering(port, proc, "nginx")
    if kind != "application/json" or body != STATUS_70.encode():
        sys.exit(f"nginx answered {kind!r} {body!r}")
    return proc, port


def start_server(driver, printer=None):
    args = [driver, "serve"] + (["0", printer] if printer else [])
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    facts = {}
    for _ in range(2):
        name, value = proc.stdout.readline().split()
        facts[name] = int(value)
    wait_answering(facts["port"], proc, "the server")
    return proc, facts["port"], facts["threads"]


def seconds(text):
    m = re.fullmatch(r"([\d.]+)(us|ms|s|m)", text)
    if not m:
        raise ValueError(text)
    scale = {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0}[m.group(2)]
    return float(m.group(1)) * scale


def wrk(port, connections, duration):
    threads = min(WRK_THREADS, connections)
    out = subprocess.run(
        ["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{duration}s", "--latency",
         f"http://127.0.0.1:{port}/status"],
        check=True, capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p50 = seconds(re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1))
    p99 = seconds(re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))
    bad = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    errors = re.search(r"Socket errors: (.*)", out)
    if bad or errors:
        log(f"    wrk on port {port}: {bad.group(0) if bad else ''} "
            f"{errors.group(0) if errors else ''}")
    return rate, p50, p99


def filesystem(path):
    out = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True)
    kind = out.stdout.strip() or "unknown"
    return "ext2/3/4" if kind == "ext2/ext3" else kind


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def driver_figures(driver, *args, env=None):
    out = subprocess.run([driver, *map(str, args)], check=True, capture_output=True,
                         text=True, env=env).stdout
    figures = {}
    for line in out.splitlines():
        name, value = line.split()
        figures.setdefault(name, []).append(float(value))
    return figures


def per_job_us(rates):
    return [1e6 / v for v in rates]


def print_section(driver, where, nginx_port, env=None, shared=None):
    """One /print pass of a driver; returns its figures in µs a job. An older driver gives only
    the server's and the device loop's figures: the save and the nginx round trip then come from
    `shared` (the current driver's pass on the same file system), and are marked so."""
    f = driver_figures(driver, "print", PRINT_JOBS, PRINT_ROUNDS, nginx_port, env=env)
    server = per_job_us(f["print_round_jobs_per_s"])
    device = per_job_us(f["raw_round_jobs_per_s"])
    log(f"  settings folder {where}")
    log("    per round, server us a job: " + " ".join(f"{v:.1f}" for v in server))
    log("    per round, device loop:     " + " ".join(f"{v:.1f}" for v in device))
    out = {"server": median(server), "device": median(device)}
    own = "save_round_per_s" in f and "nginx_round_per_s" in f
    if own:
        save = per_job_us(f["save_round_per_s"])
        nginx = per_job_us(f["nginx_round_per_s"])
        log("    per round, save alone:      " + " ".join(f"{v:.1f}" for v in save))
        log("    per round, nginx round trip:" + " ".join(f"{v:.1f}" for v in nginx))
        # Rounds alternate, so each round's figures saw the same load: the overhead is taken
        # round by round, then the median.
        out["overhead"] = median([s - d - v for s, d, v in zip(server, device, save)])
        out["save"], out["nginx"] = median(save), median(nginx)
        note = ""
    elif shared:
        out["save"], out["nginx"] = shared["save"], shared["nginx"]
        out["overhead"] = out["server"] - out["device"] - out["save"]
        note = " (this driver measures no save or nginx: those of the server's pass)"
    else:
        log(f"    server {out['server']:.1f} us a job; device loop {out['device']:.1f} us")
        return out
    goal = 2 * out["nginx"]
    log(f"    server {out['server']:.1f} us a job; device loop {out['device']:.1f} us; save alone "
        f"{out['save']:.1f} us; nginx round trip {out['nginx']:.1f} us{note}")
    log(f"    overhead (server - device - save) {out['overhead']:.1f} us a job against "
        f"2 x nginx round trip {goal:.1f} us: {met(out['overhead'] <= goal)}")
    return out


def large_section(name, driver, nginx_port):
    f = driver_figures(driver, "large", LARGE_RUNS, nginx_port)
    g = {k: v[0] for k, v in f.items()}
    log(f"\n{name}: POST /print with a {int(g['large_body_bytes'])}-byte body "
        f"({int(g['large_job_bytes'])} bytes decoded), new connection each, medians")

    def ms(step):
        return f"{g[step + '_ms']:.2f} ms (min {g[step + '_min_ms']:.2f})"
    if "large_cold_posts" in g:
        # An older driver times every request alike, from the start on.
        log(f"  the first {int(g['large_cold_posts'])} requests after the start (two a connection "
            f"loop, whose first large bodies meet fresh memory), no printer: {ms('large_cold_no_printer')}; "
            f"nginx's first as many: {ms('large_cold_nginx')}")
        log(f"  then {LARGE_RUNS} requests each:")
    log(f"  end to end, no printer (connect, send, accept, read, parse, decode, 503 reply): "
        f"{ms('large_no_printer')}")
    if "large_nginx_ms" in g:
        ratio = g["large_no_printer_ms"] / g["large_nginx_ms"]
        log(f"  nginx taking the same request: {ms('large_nginx')}; server / nginx {ratio:.2f}, "
            f"goal <= 3: {met(ratio <= 3)}")
    log(f"  server-side steps on the request in memory: HTTP parse {ms('large_parse')}, "
        f"JSON read {ms('large_json')}, base64 decode {ms('large_decode')}")
    ratio = g["large_printed_ms"] / g["large_raw_device_ms"]
    log(f"  end to end to the pseudo-terminal: {ms('large_printed')}; the raw device loop alone "
        f"with the same bytes: {ms('large_raw_device')}; server / loop {ratio:.2f}, goal <= 2: "
        f"{met(ratio <= 2)}")


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    raise RuntimeError(f"no VmRSS for {pid}")


def status_latencies_ms(port, count):
    """GET /status, a new connection each, so that the requests go to every connection loop in
    turn."""
    times = []
    for _ in range(count):
        start = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port)) as s:
            s.sendall(b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            reply = b""
            while chunk := s.recv(65536):
                reply += chunk
        if not reply.startswith(b"HTTP/1.1 200 "):
            sys.exit(f"/status answered {reply[:40]!r}")
        times.append((time.perf_counter() - start) * 1e3)
    return times


def declared_section(name, driver, connections):
    """Connections that declare the largest body and send one byte of it, then hold: the growth
    of the server's resident memory, and GET /status before and while they hold."""
    proc, port, threads = start_server(driver)
    held = []
    try:
        probes = 4 * threads  # four a connection loop
        status_latencies_ms(port, probes)  # every loop has served a request
        rss_before = resident_mb(proc.pid)
        quiet = status_latencies_ms(port, probes)
        head = (b"POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                b"Content-Length: 2097152\r\n\r\n{")
        start = time.perf_counter()
        for _ in range(connections):
            s = socket.create_connection(("127.0.0.1", port))
            s.sendall(head)
            held.append(s)
        sent_ms = (time.perf_counter() - start) * 1e3
        # Each loop answers these after the held connections that it was given before them, so
        # once they are answered every held connection has been read.
        holding = status_latencies_ms(port, probes)
        rss_after = resident_mb(proc.pid)
    finally:
        for s in held:
            s.close()
        stop(proc)
    growth = rss_after - rss_before
    log(f"\n{name}: {connections} connections each declare a 2 MiB print body and send its first "
        f"byte, then hold (sent in {sent_ms:.0f} ms)")
    log(f"  resident memory {rss_before:.1f} MB before, {rss_after:.1f} MB holding: growth "
        f"{growth:.1f} MB, goal <= 64 MB: {met(growth <= 64)}")
    log(f"  GET /status, new connection each, {probes} requests: median {median(quiet):.2f} ms, "
        f"max {max(quiet):.2f} before; median {median(holding):.2f} ms, max {max(holding):.2f} "
        f"holding")


def met(ok):
    return "met" if ok else "MISSED"


def stop(proc):
    if proc is None:
        return
    if proc.stdin:
        proc.stdin.close()
    else:
        proc.terminate()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def status_pass(drivers, nginx_port, printer, duration):
    """One /status pass: every driver's server and nginx take turns; returns the medians."""
    servers = {}
    try:
        for name, driver in drivers:
            servers[name] = start_server(driver, printer)
        for name, (_, port, threads) in servers.items():
            log(f"{name}: {threads} run-time threads, port {port}")
        ports = [(name, s[1]) for name, s in servers.items()] + [("nginx", nginx_port)]
        results = {}
        for _ in range(WRK_ROUNDS):
            for conns in (1, 64):
                for name, port in ports:
                    results.setdefault((name, conns), []).append(wrk(port, conns, duration))
    finally:
        for proc, _, _ in servers.values():
            stop(proc)
    label = f"a serial printer ({printer}) configured" if printer else "no printer configured"
    log(f"\nGET /status, {label}; wrk {duration} s per run, median of {WRK_ROUNDS} runs "
        f"(wrk threads: 1 at 1 connection, {WRK_THREADS} at 64)")
    log(f"{'conns':>5}  {'':8}  {'req/s':>9}  {'p50 ms':>7}  {'p99 ms':>7}  {'/ nginx':>7}")
    summary = {}
    for conns in (1, 64):
        for name, _ in ports:
            runs = results[(name, conns)]
            summary[(name, conns)] = tuple(median([r[i] for r in runs]) for i in range(3))
        for name, _ in ports:
            rate, p50, p99 = summary[(name, conns)]
            ratio = rate / summary[("nginx", conns)][0]
            summary[(name, conns, "ratio")] = ratio
            log(f"{conns:>5}  {name:8}  {rate:9.0f}  {p50 * 1e3:7.3f}  {p99 * 1e3:7.3f}  "
                f"{ratio:7.2f}")
    return summary


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    duration = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    baseline = sys.argv[3] if len(sys.argv) > 3 else None
    if not shutil.which("wrk"):
        sys.exit("wrk not found: run scripts/install-deps.sh")
    subprocess.run(["cmake", "--build", build, "--target", "bench_server_driver"], check=True,
                   stdout=subprocess.DEVNULL)
    driver = os.path.join(build, "bench_server_driver")
    drivers = [("server", driver)]
    if baseline:
        drivers.append(("baseline", os.path.join(baseline, "bench_server_driver")))
        if not os.access(drivers[-1][1], os.X_OK):
            sys.exit(f"no bench_server_driver in {baseline}")

    log(f"{os.cpu_count()} cores, {load()} at start")
    prefix = tempfile.mkdtemp(prefix="plovex-nginx-")
    nginx = None
    try:
        nginx, nginx_port = start_nginx(prefix)
        log(f"nginx: worker_processes auto, port {nginx_port}")
        # 1. GET /status, the servers taking turns so that all see the same load.
        bare = status_pass(drivers, nginx_port, None, duration)
        serial = status_pass(drivers, nginx_port, SERIAL_PRINTER, duration)
        for name, _ in drivers:
            r1, r64 = bare[(name, 1, "ratio")], bare[(name, 64, "ratio")]
            rs = serial[(name, 64, "ratio")]
            p99 = bare[(name, 64)][2]
            log(f"{name}: goal /status >= 0.8 x nginx without a printer: at 64 connections "
                f"{r64:.2f} {met(r64 >= 0.8)}, at 1 connection {r1:.2f} {met(r1 >= 0.8)}; "
                f">= 0.5 x with a serial printer at 64 connections: {rs:.2f} {met(rs >= 0.5)}; "
                f"p99 < 2 ms at 64 connections: {p99 * 1e3:.3f} ms {met(p99 < 2e-3)}")

        # 2. Sequential print jobs, in alternating rounds with the bare device loop, the
        # program's save of the same record alone and a GET /status round trip to nginx with the
        # same client. Once with the settings folders on disk (as the program's) and once on
        # tmpfs.
        log(f"\nPOST /print of a 1024-byte job to a pseudo-terminal, sequential, {PRINT_ROUNDS} "
            f"rounds of {PRINT_JOBS} jobs each side (median round); goal: overhead per job "
            f"beyond the device work and one durable save <= 2 x nginx round trip")
        temp = tempfile.gettempdir()
        places = [(f"in {temp} ({filesystem(temp)})", None)]
        if os.path.isdir("/dev/shm") and filesystem("/dev/shm") == "tmpfs":
            places.append(("in /dev/shm (tmpfs)", dict(os.environ, TMPDIR="/dev/shm")))
        current = {}
        for name, path in drivers:
            log(f"{name}:")
            for where, env in places:
                out = print_section(path, where, nginx_port, env=env, shared=current.get(where))
                if name == "server":
                    current[where] = out
        # 3. The 2 MiB body, each driver in turn.
        for name, path in drivers:
            large_section(name, path, nginx_port)
        # 4. Many connections that declare the largest body and send almost nothing.
        for name, path in drivers:
            declared_section(name, path, DECLARED_CONNECTIONS)
    finally:
        stop(nginx)
        shutil.rmtree(prefix, ignore_errors=True)

    log(f"\n{os.cpu_count()} cores, {load()} at end")


if __name__ == "__main__":
    main()
