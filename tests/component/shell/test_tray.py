"""The tray item on the session bus: registration, Activate, the exported menu and its items, and
the page's storage across a Quit."""

import subprocess
import time

from gi.repository import Gio, GLib

import harness
from harness import Program, wait_until

WATCHER = "org.kde.StatusNotifierWatcher"


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def registered_items():
    try:
        v = bus().call_sync(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                            "Get", GLib.Variant("(ss)", (WATCHER, "RegisteredStatusNotifierItems")),
                            None, Gio.DBusCallFlags.NONE, 2000, None)
        return list(v.unpack()[0])
    except GLib.Error:
        return []


def watcher_present():
    return bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", GLib.Variant("(s)", (WATCHER,)), None,
                           Gio.DBusCallFlags.NONE, 1000, None).unpack()[0]


def item_name(pid):
    names = [i for i in registered_items() if f"-{pid}-" in i]
    return names[0].split("/")[0] if names else None


def call(name, path, iface, method, params):
    return bus().call_sync(name, path, iface, method, params, None, Gio.DBusCallFlags.NONE, 5000,
                           None).unpack()


def prop(name, p):
    return call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", p)))[0]


def menu_items(name):
    _, layout = call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                     GLib.Variant("(iias)", (0, -1, [])))
    return [(child[0], child[1].get("label")) for child in layout[2]]


def click_menu(name, item_id):
    call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)))


def shown_menus(pid):
    """Geometry of each popup menu window of the process that is mapped."""
    out = subprocess.run(["xdotool", "search", "--all", "--pid", str(pid), "--onlyvisible", ""],
                         capture_output=True, text=True).stdout
    return [harness.geometry(w) for w in out.split()
            if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in harness.xprop(w, "_NET_WM_WINDOW_TYPE")]


class Tray(harness.DesktopTest):
    def setUp(self):
        self.watcher = subprocess.Popen(["status-notifier-watcher"], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_until(watcher_present, what="the watcher")

    def tearDown(self):
        self.watcher.kill()
        self.watcher.wait()

    def test_item_registers_activates_and_quits(self):
        with Program(args=["--minimized"]) as p:
            wid = p.window()
            name = wait_until(lambda: item_name(p.proc.pid), what="the item registered")
            self.assertFalse(prop(name, "ItemIsMenu"))
            self.assertEqual(prop(name, "Menu"), "/MenuBar")
            self.assertEqual(prop(name, "Title"), "")
            self.assertEqual(prop(name, "ToolTip")[3], "")
            pixmaps = prop(name, "IconPixmap")
            self.assertEqual([(w, h, len(d)) for w, h, d in pixmaps], [(32, 32, 4096)])

            p.wait_log("starting up")
            wait_until(lambda: harness.map_state(wid) == "IsUnMapped", what="hidden start")
            # A start that found no tray would minimise the window by now. No event shows a
            # minimise that never comes: the program has settled on the tray and hidden the window,
            # and a minimise would follow within a turn of its main loop and the window manager's
            # answer, which half a second covers; a busy machine can only let the fault slip by.
            time.sleep(0.5)
            self.assertFalse(harness.is_minimized(wid))
            self.assertEqual([l for l in p.log_lines() if "[WARN]" in l], [])
            call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                 GLib.Variant("(ii)", (10, 20)))
            wait_until(lambda: harness.map_state(wid) == "IsViewable", what="window shown")

            items = menu_items(name)
            self.assertEqual([label for _, label in items],
                             ["Open Settings", "Start/Stop Server", "Quit"])
            subprocess.run(["wmctrl", "-i", "-c", wid], check=True)
            wait_until(lambda: harness.map_state(wid) == "IsUnMapped", what="window hidden")
            click_menu(name, items[0][0])
            wait_until(lambda: harness.map_state(wid) == "IsViewable", what="Open Settings")

            click_menu(name, items[2][0])
            self.assertEqual(p.wait_exit(10), 0)
            self.assertFalse(any("shut" in l.lower() for l in p.log_lines()), p.log_lines())

    def test_context_menu_opens_the_menu_at_the_position_or_the_pointer(self):
        # (position sent, pointer, where the menu opens)
        cases = [((300, 200), (900, 700), (300, 200)), ((0, 0), (700, 450), (700, 450))]
        with Program(args=["--minimized"]) as p:
            wid = p.window()
            name = wait_until(lambda: item_name(p.proc.pid), what="the item registered")
            p.wait_log("starting up")
            wait_until(lambda: harness.map_state(wid) == "IsUnMapped", what="hidden start")
            for sent, pointer, at in cases:
                with self.subTest(sent=sent):
                    subprocess.run(["xdotool", "mousemove", *map(str, pointer)], check=True)
                    call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
                         GLib.Variant("(ii)", sent))
                    menu = wait_until(lambda: shown_menus(p.proc.pid), what="the menu shown")[0]
                    self.assertEqual((menu["x"], menu["y"]), at, menu)
                    self.assertGreater(menu["height"], 40, menu)  # three items
                    subprocess.run(["xdotool", "key", "Escape"], check=True)
                    wait_until(lambda: not shown_menus(p.proc.pid), what="the menu closed")
            # The shown menu works: its first item is "Open Settings".
            call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
                 GLib.Variant("(ii)", (300, 200)))
            wait_until(lambda: shown_menus(p.proc.pid), what="the menu shown")
            subprocess.run(["xdotool", "mousemove", "330", "212", "click", "1"], check=True)
            wait_until(lambda: harness.map_state(wid) == "IsViewable", what="Open Settings")
            self.assertEqual(p.log_lines()[1:], [])  # no warning, no GTK assertion
            self.assertNotIn("trigger event", p.stderr_text())

    def test_item_registers_again_with_a_new_watcher(self):
        with Program() as p:
            p.window()
            wait_until(lambda: item_name(p.proc.pid), what="the item registered")
            self.watcher.kill()
            self.watcher.wait()
            # The bus gives the name up once it has seen the old watcher go, in order with the
            # signals the program gets; a new watcher asking for it sooner would find it taken.
            wait_until(lambda: not watcher_present(), what="the old watcher gone")
            self.watcher = subprocess.Popen(["status-notifier-watcher"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: item_name(p.proc.pid), what="the item registered again")

    def test_toggle_stops_and_starts_the_server(self):
        with Program(auto_start=True) as p:
            p.window()
            name = wait_until(lambda: item_name(p.proc.pid), what="the item registered")
            wait_until(lambda: p.status() is not None, what="server")
            toggle = menu_items(name)[1][0]
            click_menu(name, toggle)
            wait_until(lambda: p.status() is None, what="server stopped")
            click_menu(name, toggle)
            wait_until(lambda: p.status() is not None, what="server started again")

    def test_auto_start_with_every_port_taken(self):
        socks = []
        port = harness.free_port_block()
        for q in range(port, port + 10):
            s = harness.socket.socket()
            s.bind(("127.0.0.1", q))
            s.listen()
            socks.append(s)
        try:
            home = harness.tempfile.mkdtemp(prefix="plovex-home-")
            data = harness.os.path.join(home, ".local/share", harness.IDENTIFIER)
            harness.os.makedirs(data)
            with open(harness.os.path.join(data, "config.json"), "w") as f:
                harness.json.dump(harness.config_record(port, True), f)
            with Program(home=home, write_config=False) as p:
                p.window()
                p.wait_log("Auto-start server failed: ")
                self.assertEqual(sum("trying next" in l for l in p.log_lines()), 10,
                                 p.log_lines())
            harness.shutil.rmtree(home, ignore_errors=True)
        finally:
            for s in socks:
                s.close()

    def test_page_storage_outlasts_a_quit_in_the_default_web_data_folder(self):
        for xdg in (False, True):
            with self.subTest(xdg_dirs=xdg):
                root = harness.tempfile.mkdtemp(prefix="plovex-data-")
                try:
                    home = harness.os.path.join(root, "home")
                    env, data_home = {}, harness.os.path.join(home, ".local", "share")
                    if xdg:
                        data_home = harness.os.path.join(root, "data")
                        env = {"XDG_DATA_HOME": data_home,
                               "XDG_CACHE_HOME": harness.os.path.join(root, "cache"),
                               "XDG_CONFIG_HOME": harness.os.path.join(root, "config")}
                    own = harness.os.path.join(data_home, harness.IDENTIFIER)
                    harness.os.makedirs(own)
                    with open(harness.os.path.join(own, "config.json"), "w") as f:
                        harness.json.dump(harness.config_record(harness.free_port_block()), f)
                    for run, expected in ((1, None), (2, "kept")):
                        with Program(home=home, env=env, write_config=False, inspector=True) as p:
                            p.window()
                            name = wait_until(lambda: item_name(p.proc.pid),
                                              what="the item registered")
                            with harness.Inspector(p.inspector_port) as ins:
                                self.assertEqual(ins.evaluate("localStorage.getItem('probe')"),
                                                 expected, f"run {run}")
                                ins.evaluate("localStorage.setItem('probe', 'kept'); 1")
                            click_menu(name, menu_items(name)[2][0])
                            self.assertEqual(p.wait_exit(10), 0)
                    # WebKit's default folder, named after the program, beside the program's own.
                    self.assertTrue(harness.os.path.isdir(harness.os.path.join(
                        data_home, "plovex-print-tolvic", "localstorage")))
                finally:
                    harness.shutil.rmtree(root, ignore_errors=True)

    def test_another_program_name_keeps_the_window_class_and_the_page_storage(self):
        # Started through a link or `exec -a` under another name, then under its own: the class
        # that the menu entry's StartupWMClass names, and one web-data folder for both runs.
        home = harness.tempfile.mkdtemp(prefix="plovex-home-")
        try:
            data_home = harness.os.path.join(home, ".local", "share")
            own = harness.os.path.join(data_home, harness.IDENTIFIER)
            harness.os.makedirs(own)
            with open(harness.os.path.join(own, "config.json"), "w") as f:
                harness.json.dump(harness.config_record(harness.free_port_block()), f)
            renamed = dict(binary="/bin/bash",
                           args=["-c", 'exec -a print-tolvic "$0"', harness.BINARY])
            for run, start, expected in ((1, renamed, None), (2, {}, "kept")):
                with Program(home=home, write_config=False, inspector=True, **start) as p:
                    wid = p.window()
                    self.assertEqual(
                        harness.xprop(wid, "WM_CLASS").split("=", 1)[1].strip(),
                        '"plovex-print-tolvic", "Plovex-print-tolvic"', f"run {run}")
                    name = wait_until(lambda: item_name(p.proc.pid), what="the item registered")
                    ins = harness.Inspector(p.inspector_port)
                    try:
                        self.assertEqual(ins.evaluate("localStorage.getItem('probe')"), expected,
                                         f"run {run}")
                        ins.evaluate("localStorage.setItem('probe', 'kept'); 1")
                    finally:
                        ins.close()
                    click_menu(name, menu_items(name)[2][0])
                    self.assertEqual(p.wait_exit(10), 0)
            self.assertFalse(harness.os.path.exists(harness.os.path.join(data_home,
                                                                         "print-tolvic")))
        finally:
            harness.shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    harness.main()
