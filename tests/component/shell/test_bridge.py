"""The page bridge in the real web view, and the fatal start without a data folder."""

import os
import pwd
import subprocess

import harness
from harness import Program, wait_until


class Bridge(harness.DesktopTest):
    def test_commands_plugins_and_refusals(self):
        with Program(inspector=True) as p:
            p.window()
            ins = harness.Inspector(p.inspector_port)
            try:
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
                # Navigation away from the compiled-in page is refused.
                ins.evaluate("location.href = 'https://example.com/'; 1")
                harness.time.sleep(1)
                self.assertTrue(ins.evaluate("location.href").startswith("plovex://localhost/"))
            finally:
                ins.close()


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
