"""The page bridge and the web view in the real program, and the fatal start without a data
folder."""

import json
import os
import pwd
import signal
import subprocess

import harness
from harness import Program, wait_until

PAGE = "plovex://localhost/index.html"


def page_value(ins, cmd, args="{}"):
    """The page's reply to a call, with its keys in the order the page sees them."""
    text = ins.evaluate("window.webkit.messageHandlers.ipc.postMessage("
                        f"{{cmd: {json.dumps(cmd)}, args: {args}}}).then(r => JSON.stringify(r))")
    return json.loads(text)


class Bridge(harness.DesktopTest):
    def test_commands_plugins_and_refusals(self):
        with Program(inspector=True) as p:
            p.window()
            with harness.Inspector(p.inspector_port) as ins:
                config = ins.ipc("get_config")
                self.assertIn("ok", config)
                self.assertEqual(ins.ipc("nope"), {"error": "Command nope not found"})
                self.assertEqual(ins.ipc("Get_config"), {"error": "Command Get_config not found"})

                autostart = os.path.join(p.home, ".config", "autostart",
                                         "Plovex Print Tolvic.desktop")
                self.assertEqual(ins.ipc("plugin:autostart|is_enabled"), {"ok": False})
                self.assertEqual(ins.ipc("plugin:autostart|enable"), {"ok": None})
                with open(autostart) as f:
                    text = f.read()
                self.assertIn("\nType=Application\n", text)
                self.assertIn("\nName=Plovex Print Tolvic\n", text)
                self.assertIn(f'\nExec="{os.path.realpath(harness.BINARY)}" --minimized\n', text)
                self.assertEqual(ins.ipc("plugin:autostart|is_enabled"), {"ok": True})
                self.assertEqual(ins.ipc("plugin:autostart|disable"), {"ok": None})
                self.assertFalse(os.path.exists(autostart))
                self.assertEqual(ins.ipc("plugin:autostart|is_enabled"), {"ok": False})

                for refused in ("plugin:window|close", "plugin:window|set_size",
                                "plugin:window|set_position", "plugin:opener|open_path"):
                    with self.subTest(command=refused):
                        reply = ins.ipc(refused)
                        self.assertIn("error", reply)
                        self.assertIn("not allowed", reply["error"])
                self.assertEqual(ins.ipc("plugin:window|title"),
                                 {"ok": harness.TITLE})
                self.assertEqual(ins.ipc("plugin:window|is_resizable"), {"ok": False})
                for url in ("/etc/passwd", "file:///etc/passwd", "ftp://example.com/"):
                    with self.subTest(url=url):
                        reply = ins.ipc("plugin:opener|open_url", {"url": url})
                        self.assertEqual(reply, {"error": f"Not allowed to open url {url}"})
                # The window survives a page-side close attempt.
                self.assertIsNone(p.proc.poll())
                # Every compiled-in page file loads; an unknown path is a plain 404.
                self.assertEqual(ins.evaluate("fetch('/nothing.js').then(r => r.status)"), 404)
                self.assertEqual(
                    ins.evaluate("fetch('/index.html').then(r => r.headers.get('content-type'))"),
                    "text/html")

    def test_names_bytes_and_key_order_as_the_page_sends_and_sees_them(self):
        with Program(inspector=True) as p:
            p.window()
            with harness.Inspector(p.inspector_port) as ins:
                # The whole name counts, a NUL inside it too.
                for cmd, error in (
                        ("get_status\0", "Command get_status\0 not found"),
                        ("get_config\0x", "Command get_config\0x not found"),
                        ("plugin:autostart|is_enabled\0",
                         'plugin:autostart|is_enabled\0 not allowed on window "main"')):
                    with self.subTest(cmd=cmd):
                        self.assertEqual(ins.ipc(cmd), {"error": error})
                self.assertEqual(page_value(ins, "get_status")["ok"]["print_count"], 0)

                bytes_error = ("invalid args `config` for command `save_config_cmd`: command "
                               "save_config_cmd expected a value for key config but the IPC "
                               "call used a bytes payload")
                payloads = ("new Uint8Array([123, 125])", "new ArrayBuffer(4)",
                            "new Float64Array(2)", "new Uint8Array(0)")
                for payload in payloads:
                    with self.subTest(args=payload):
                        self.assertEqual(page_value(ins, "save_config_cmd", payload),
                                         {"error": bytes_error})
                # The wrapped call outlives a collection of the page's garbage.
                ins._call("Heap.gc", {})
                self.assertEqual(page_value(ins, "save_config_cmd", payloads[0]),
                                 {"error": bytes_error})

                config = page_value(ins, "get_config")["ok"]
                self.assertEqual(list(config), [
                    "printer_port", "printer_kind", "usb_vid", "usb_pid", "baud_rate",
                    "server_port", "auto_start_server", "autostart_enabled", "last_print_at"])
                self.assertEqual(list(page_value(ins, "get_status")["ok"]), [
                    "server_running", "server_port", "printer_port", "printer_connected",
                    "last_print_at", "print_count"])
                ports = page_value(ins, "list_ports")["ok"]
                for entry in ports:
                    self.assertEqual(list(entry), ["name", "description", "kind", "vid", "pid"])
                # A record read back from the page saves as it came.
                self.assertEqual(
                    page_value(ins, "save_config_cmd", f"{{config: {json.dumps(config)}}}"),
                    {"ok": None})

    def test_only_the_compiled_in_page_is_the_top_page(self):
        with Program(inspector=True) as p:
            p.window()
            with harness.Inspector(p.inspector_port) as ins:
                script = ins.evaluate("document.querySelector('script[src]').src")
                for target in ("about:blank", "about:srcdoc", script, "/nothing.html",
                               "data:text/html,<p>x</p>", "https://example.com/"):
                    with self.subTest(target=target):
                        ins.evaluate(f"window.__stay = 1; location.href = {json.dumps(target)}; 1")
                        # A refused navigation leaves no trace to wait for. One that went through
                        # would replace the page, and its __stay, once the target loaded or failed
                        # to, well inside two seconds; a busy machine can only let that fault slip
                        # by, never fail a good run.
                        end = harness.time.monotonic() + 2
                        while harness.time.monotonic() < end:
                            self.assertEqual(ins.evaluate("window.__stay"), 1)
                            harness.time.sleep(0.1)
                        self.assertEqual(ins.evaluate("location.href"), PAGE)
                        self.assertIn("ok", ins.ipc("get_status"))

    def test_a_killed_web_process_is_replaced_and_the_page_loaded_again(self):
        with Program(inspector=True) as p:
            p.window()
            with harness.Inspector(p.inspector_port) as ins:
                self.assertIn("ok", ins.ipc("get_status"))

            def web_process():
                out = subprocess.run(["ps", "-o", "pid=,comm=", "--ppid", str(p.proc.pid)],
                                     capture_output=True, text=True).stdout
                pids = [int(line.split()[0]) for line in out.splitlines()
                        if "WebKitWebProces" in line]
                return pids[0] if pids else None
            first = wait_until(web_process, what="the web process")
            os.kill(first, signal.SIGKILL)
            p.wait_log("[WARN] The web process of window \"main\" ended (it crashed): "
                       "loading the page again")
            wait_until(lambda: web_process() not in (None, first), what="a new web process")
            with harness.Inspector(p.inspector_port) as ins:
                self.assertEqual(ins.evaluate("location.href"), PAGE)
                self.assertIn("ok", ins.ipc("get_status"))
                wait_until(lambda: ins.evaluate("document.querySelectorAll('button').length") > 0,
                           what="the page drawn")
            self.assertEqual(sum("web process" in line for line in p.log_lines()), 1)
            self.assertIsNone(p.proc.poll())


class DataFolder(harness.DesktopTest):
    def test_no_resolvable_data_folder_is_fatal(self):
        uid = 54321
        while True:
            try:
                pwd.getpwuid(uid)
                uid += 1
            except KeyError:
                break
        for xdg in (None, "relative/data"):
            with self.subTest(XDG_DATA_HOME=xdg):
                env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
                env.pop("HOME", None)
                if xdg:
                    env["XDG_DATA_HOME"] = xdg
                r = subprocess.run(["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups",
                                    harness.BINARY], env=env, capture_output=True, timeout=60,
                                   cwd="/tmp")
                self.assertEqual(r.returncode, 101, r.stderr)
                self.assertIn(b"Failed to get app data dir", r.stderr)


if __name__ == "__main__":
    harness.main()
