"""The window, the close request, the hidden start and the log file, with the real program."""

import ctypes
import os
import re
import subprocess
import time

import harness
from harness import Program, wait_until
from test_tray import item_name, watcher_present


class Window(harness.DesktopTest):
    def test_window_title_size_position_icon(self):
        with Program(auto_start=True, inspector=True) as p:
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
            # Square, at every installed size: data/icons/<n>x<n>.png. (xprop reads a property
            # only so far without -len.)
            sizes = sorted(int(f.split("x")[0]) for f in os.listdir(
                os.path.join(os.environ["PLOVEX_SOURCE_DIR"], "data", "icons")))

            def shown_sizes():
                icon = harness.xprop(wid, "-len", "16777216", "_NET_WM_ICON")
                return sorted(int(n) for n in re.findall(r"Icon \((\d+) x \1\)", icon))
            # The sizes beyond the built-in one follow once start-up is done.
            wait_until(lambda: len(shown_sizes()) > 1, what="the icon at every size")
            self.assertEqual(shown_sizes(), sizes)
            # The picture shows the page once its first commands have answered: the running
            # server's port comes with the status, the enabled Refresh button after the listing.
            with harness.Inspector(p.inspector_port) as ins:
                wait_until(lambda: ins.evaluate(
                    f"document.body.innerText.includes('Running on :{p.port}') && "
                    "!document.querySelector('button[title=Refresh]').disabled"),
                    what="the page drawn")
                # Two frames later the drawing has reached the window.
                ins.evaluate("new Promise(r => requestAnimationFrame(() => "
                             "requestAnimationFrame(() => r(1))))")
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
            wait_until(watcher_present, what="the watcher")
            with Program() as p:
                wid = p.window()
                wait_until(lambda: harness.map_state(wid) == "IsViewable", what="window shown")
                wait_until(lambda: item_name(p.proc.pid), what="the tray item registered")
                subprocess.run(["wmctrl", "-i", "-c", wid], check=True)
                wait_until(lambda: harness.map_state(wid) == "IsUnMapped", what="window hidden")
                # An exit or a minimise would follow the hide within a turn of the main loop and the
                # window manager's answer; no event shows that neither comes, and half a second
                # covers them (a busy machine can only let the fault slip by).
                time.sleep(0.5)
                self.assertIsNone(p.proc.poll())
                self.assertFalse(harness.is_minimized(wid))
                self.assertEqual([l for l in p.log_lines() if "[WARN]" in l], [])
        finally:
            watcher.kill()
            watcher.wait()

    def test_minimized_argument_matched_exactly(self):
        # No tray here: a hidden start minimises the window instead, with the close's warning.
        cases = [(["--minimized"], True), (["x", "--minimized", "y"], True),
                 (["--Minimized"], False), (["--minimized=1"], False), (["-minimized"], False)]
        for args, hidden_start in cases:
            with self.subTest(args=args), Program(args=args) as p:
                wid = p.window()
                p.wait_log("starting up")
                if hidden_start:
                    wait_until(lambda: harness.is_minimized(wid), what="the window minimised")
                    warns = [l for l in p.log_lines() if "[WARN]" in l]
                    self.assertEqual(len(warns), 1, p.log_lines())
                    self.assertIn("No system tray", warns[0])
                    # It comes back from the taskbar.
                    subprocess.run(["wmctrl", "-i", "-a", wid], check=True)
                    wait_until(lambda: harness.map_state(wid) == "IsViewable", what="restored")
                else:
                    # The window is shown and stays so: a hidden start would hide or minimise it
                    # right after start-up, which the log line above follows; no event shows that
                    # it does not, and a second covers it (a busy machine can only miss the fault).
                    time.sleep(1)
                    self.assertEqual(harness.map_state(wid), "IsViewable")
                    self.assertFalse(harness.is_minimized(wid))
                self.assertIsNone(p.proc.poll())

    def test_minimized_start_with_an_x11_tray_hides(self):
        tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype",
                                 "request"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(tray_manager_present, what="the X11 tray")
            with Program(args=["--minimized"]) as p:
                wid = p.window()
                p.wait_log("starting up")
                wait_until(lambda: harness.map_state(wid) == "IsUnMapped", what="hidden start")
                # The icon is embedded; the window stays hidden, not minimised, and nothing warns.
                wait_until(lambda: embedded_icon(p.proc.pid), what="the icon in the tray")
                # The tray is settled once the icon is embedded; a minimise would follow at once.
                # No event shows that none comes: a second covers it on a quiet machine.
                time.sleep(1)
                self.assertEqual(harness.map_state(wid), "IsUnMapped")
                self.assertFalse(harness.is_minimized(wid))
                self.assertEqual([l for l in p.log_lines() if "[WARN]" in l], [])
        finally:
            tray.kill()
            tray.wait()


def tray_manager_present():
    """Whether an X11 tray owns the system-tray selection of screen 0."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XGetSelectionOwner.restype = ctypes.c_ulong
    x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    try:
        return x11.XGetSelectionOwner(display, x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)) != 0
    finally:
        x11.XCloseDisplay(display)


def embedded_icon(pid):
    """A window of the program that the X11 tray has embedded (the GtkStatusIcon's plug)."""
    out = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--onlyvisible", ""],
                         capture_output=True, text=True).stdout
    return any("_XEMBED_INFO" in harness.xprop(w) for w in out.split())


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
            # A log that cannot be opened must not end the program; an exit over it would come
            # within the start-up, and two seconds cover that. No event shows that none comes.
            time.sleep(2)
            self.assertIsNone(p.proc.poll())
            self.assertEqual(harness.map_state(wid), "IsViewable")
            self.assertTrue(os.path.isdir(p.log_path))
        harness.shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    harness.main()
