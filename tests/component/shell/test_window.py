"""The window, the close request, the hidden start and the log file, with the real program."""

import os
import re
import subprocess
import time

import harness
from harness import Program, wait_until


class Window(harness.DesktopTest):
    def test_window_title_size_position_icon(self):
        with Program() as p:
            wid = p.window()
            wait_until(lambda: harness.map_state(wid) == "IsViewable", what="the window shown")
            g = harness.geometry(wid)
            self.assertEqual((g["width"], g["height"]), (520, 600))
            # Centred on the 1280x800 screen (the frame adds a title bar above the inner area).
            self.assertLessEqual(abs(g["x"] + 260 - 640), 2, g)
            self.assertLessEqual(abs(g["y"] + 300 - 400), 30, g)
            hints = harness.xprop(wid, "WM_NORMAL_HINTS")
            self.assertIn("minimum size: 520 by 600", hints)
            self.assertIn("maximum size: 520 by 600", hints)  # not resizable
            icon = harness.xprop(wid, "_NET_WM_ICON")
            self.assertEqual(re.findall(r"Icon \((\d+) x (\d+)\)", icon), [("32", "32")], icon)
            time.sleep(4)  # the page draws after its first commands answer
            os.makedirs(harness.ARTIFACTS, exist_ok=True)
            subprocess.run(["import", "-window", "root",
                            os.path.join(harness.ARTIFACTS, "settings-window.png")], check=True)

    def test_close_without_tray_minimises_and_warns(self):
        with Program() as p:
            wid = p.window()
            wait_until(lambda: harness.map_state(wid) == "IsViewable", what="the window shown")
            subprocess.run(["wmctrl", "-i", "-c", wid], check=True)
            wait_until(lambda: harness.is_minimized(wid), what="the window minimised")
            self.assertIsNone(p.proc.poll())
            warns = [l for l in p.log_lines() if "[WARN]" in l]
            self.assertEqual(len(warns), 1, p.log_lines())
            self.assertIn("No system tray", warns[0])

    def test_close_with_tray_hides_and_keeps_running(self):
        watcher = subprocess.Popen(["status-notifier-watcher"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            time.sleep(0.3)
            with Program() as p:
                wid = p.window()
                wait_until(lambda: harness.map_state(wid) == "IsViewable", what="window shown")
                time.sleep(1)  # the tray item registers
                subprocess.run(["wmctrl", "-i", "-c", wid], check=True)
                wait_until(lambda: harness.map_state(wid) == "IsUnMapped", what="window hidden")
                time.sleep(0.5)
                self.assertIsNone(p.proc.poll())
                self.assertFalse(harness.is_minimized(wid))
                self.assertEqual([l for l in p.log_lines() if "[WARN]" in l], [])
        finally:
            watcher.kill()
            watcher.wait()

    def test_minimized_argument_matched_exactly(self):
        cases = [(["--minimized"], "IsUnMapped"), (["x", "--minimized", "y"], "IsUnMapped"),
                 (["--Minimized"], "IsViewable"), (["--minimized=1"], "IsViewable"),
                 (["-minimized"], "IsViewable")]
        for args, state in cases:
            with self.subTest(args=args), Program(args=args) as p:
                wid = p.window()
                p.wait_log("starting up")
                time.sleep(1)
                self.assertEqual(harness.map_state(wid), state)
                self.assertIsNone(p.proc.poll())


class LogFile(harness.DesktopTest):
    LINE = re.compile(r"^\d\d:\d\d:\d\d \[INFO\] Plovex Print Tolvic starting up$")

    def test_first_line_then_appended(self):
        with Program(write_config=False, env={"TZ": "Etc/GMT-1"}) as first:
            first.window()
            first.wait_log("starting up")
            before = time.gmtime()
            lines = first.log_lines()
            self.assertRegex(lines[0], self.LINE)
            hour = int(lines[0][:2])
            self.assertIn(hour, (before.tm_hour, (before.tm_hour - 1) % 24))  # UTC, not local
            first.proc.kill()
            first.proc.wait()
            with open(first.log_path, "rb") as f:
                self.assertNotIn(b"\r", f.read())
            with Program(home=first.home) as second:
                second.window()
                wait_until(lambda: sum("starting up" in l for l in second.log_lines()) == 2,
                           what="the second start-up line")
                self.assertEqual(second.log_lines()[0], lines[0])
        harness.shutil.rmtree(first.home, ignore_errors=True)

    def test_unopenable_log_leaves_program_running(self):
        with Program() as p0:
            pass
        home = harness.tempfile.mkdtemp(prefix="plovex-home-")
        os.makedirs(os.path.join(home, ".local/share", harness.IDENTIFIER, "logs",
                                 "print-tolvic.log"))
        with Program(home=home) as p:
            wid = p.window()
            time.sleep(2)
            self.assertIsNone(p.proc.poll())
            self.assertEqual(harness.map_state(wid), "IsViewable")
            self.assertTrue(os.path.isdir(p.log_path))
        harness.shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    harness.main()
