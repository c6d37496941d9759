"""`cmake --install` of the build tree: the files it installs below a prefix or DESTDIR, and an
installed copy of the program naming itself in the login entry."""

import filecmp
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "shell"))
import harness  # noqa: E402
from harness import Program, wait_until  # noqa: E402

import gi  # noqa: E402
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SOURCE = os.environ["PLOVEX_SOURCE_DIR"]
BUILD = os.environ["PLOVEX_BINARY_DIR"]
CMAKE = os.environ.get("PLOVEX_CMAKE", "cmake")
ENTRY = f"share/applications/{harness.IDENTIFIER}.desktop"
RULE = "70-plovex-usb-printers.rules"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def install(prefix, destdir=None, strip=False):
    env = dict(os.environ)
    env.pop("DESTDIR", None)
    if destdir:
        env["DESTDIR"] = destdir
    subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix, *(["--strip"] if strip else [])],
                   env=env, check=True, stdout=subprocess.DEVNULL)


def elf_sections(path):
    out = subprocess.run(["readelf", "-S", "-W", path], capture_output=True, text=True,
                         check=True).stdout
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", out, re.M))


def files_below(root):
    return sorted(os.path.relpath(os.path.join(d, f), root)
                  for d, _, names in os.walk(root) for f in names)


def desktop_keys(path):
    keys, group = {}, None
    with open(path) as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line:
                k, v = line.split("=", 1)
                keys[k] = v
    return keys


def png_rgba(path):
    """(width, height, rows of (r, g, b, a)) of an 8-bit RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, colour, interlace) == (8, 6, 0), path
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw, stride, rows, prev = zlib.decompress(idat), w * 4, [], bytearray(w * 4)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(w)])
        prev = line
    return w, h, rows


def area_average(rows, n):
    """The square image of rows scaled to n by n pixels, each the mean of the area it covers."""
    size = len(rows)
    out = []
    for y in range(n):
        line = []
        for x in range(n):
            total, weight = [0.0] * 4, 0.0
            for sy in range(y * size // n, min(size, -(-(y + 1) * size // n))):
                wy = min((y + 1) * size / n, sy + 1) - max(y * size / n, sy)
                for sx in range(x * size // n, min(size, -(-(x + 1) * size // n))):
                    w = wy * (min((x + 1) * size / n, sx + 1) - max(x * size / n, sx))
                    total = [t + c * w for t, c in zip(total, rows[sy][sx])]
                    weight += w
            line.append(tuple(t / weight for t in total))
        out.append(line)
    return out


def window_class(wid):
    """The class part of the window's WM_CLASS."""
    out = subprocess.run(["xprop", "-id", wid, "WM_CLASS"], capture_output=True, text=True,
                         check=True).stdout
    return [v.strip().strip('"') for v in out.split("=", 1)[1].split(",")][1]


def window_icons(wid):
    """The images of the window's _NET_WM_ICON: {(width, height): rows of (r, g, b, a)}."""
    # Without -len xprop reads only the first few images.
    out = subprocess.run(["xprop", "-id", wid, "-len", "16777216", "-notype",
                          "-f", "_NET_WM_ICON", "32c", "=$0+\n", "_NET_WM_ICON"],
                         capture_output=True, text=True, check=True).stdout
    values = [int(v) for v in out.split("=", 1)[1].replace(",", " ").split()]
    icons, pos = {}, 0
    while pos < len(values):
        w, h = values[pos], values[pos + 1]
        argb = values[pos + 2:pos + 2 + w * h]
        icons[(w, h)] = [[((p >> 16) & 255, (p >> 8) & 255, p & 255, p >> 24)
                          for p in argb[y * w:(y + 1) * w]] for y in range(h)]
        pos += 2 + w * h
    return icons


class Install(harness.DesktopTest):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="plovex-install-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_prefix_install_and_the_installed_program(self):
        # A blank in the prefix: the menu entry and the login entry must quote the path.
        prefix = os.path.join(self.tmp, "my apps")
        install(prefix, strip=True)  # as the README's install does
        program = os.path.join(prefix, "bin", "plovex-print-tolvic")
        icons = [f"share/icons/hicolor/{n}x{n}/apps/{harness.IDENTIFIER}.png" for n in ICON_SIZES]
        self.assertEqual(files_below(prefix),
                         sorted(["bin/plovex-print-tolvic", ENTRY, f"lib/udev/rules.d/{RULE}",
                                 *icons]))
        self.assertTrue(os.access(program, os.X_OK))
        # Stripped: no symbol table and no debugging data; the run below shows it still works.
        self.assertFalse({s for s in elf_sections(program)
                          if s == ".symtab" or s.startswith(".debug")})
        self.assertIn(".symtab", elf_sections(harness.BINARY))
        self.assertTrue(filecmp.cmp(os.path.join(prefix, "lib/udev/rules.d", RULE),
                                    os.path.join(SOURCE, "data/udev", RULE), shallow=False))

        entry = os.path.join(prefix, ENTRY)
        keys = desktop_keys(entry)
        self.assertEqual(keys["Type"], "Application")
        self.assertEqual(keys["Name"], "Plovex Print Tolvic")
        self.assertEqual(keys["Exec"], f'"{program}"')
        self.assertEqual(keys["Icon"], harness.IDENTIFIER)
        self.assertIn("Categories", keys)
        # GLib reads the entry as the menus do: it names the installed program, which exists.
        info = Gio.DesktopAppInfo.new_from_filename(entry)
        self.assertIsNotNone(info)
        self.assertEqual(GLib.shell_parse_argv(info.get_commandline())[1], [program])
        if shutil.which("desktop-file-validate"):
            v = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual(v.returncode, 0, v.stdout + v.stderr)

        with Program(binary=program, inspector=True) as p:
            wid = p.window()
            # Docks match the running window to the entry by its class.
            self.assertEqual(keys["StartupWMClass"], window_class(wid))
            self.assertEqual(info.get_startup_wm_class(), window_class(wid))
            # The window carries every installed size, and every size shows the one picture of
            # the 32-pixel icon: the larger ones its pixels, the smaller ones their mean over each
            # pixel's area.
            # (The sizes beyond the built-in one follow once start-up is done.)
            wait_until(lambda: len(window_icons(wid)) > 1, what="the icon at every size")
            shown_icons = window_icons(wid)
            self.assertEqual(sorted(shown_icons), [(n, n) for n in ICON_SIZES])
            w, h, shown = 32, 32, shown_icons[(32, 32)]
            for n, icon in zip(ICON_SIZES, icons):
                with self.subTest(icon=icon):
                    iw, ih, rows = png_rgba(os.path.join(prefix, icon))
                    self.assertEqual((iw, ih), (n, n))
                    self.assertEqual(rows, shown_icons[(n, n)])
                    if n >= w:
                        self.assertEqual([[rows[y * n // h][x * n // w] for x in range(w)]
                                          for y in range(h)], shown)
                    else:
                        worst = max(abs(a - b) for got, want in zip(rows, area_average(shown, n))
                                    for p, q in zip(got, want) for a, b in zip(p, q))
                        self.assertLessEqual(worst, 1)
            ins = harness.Inspector(p.inspector_port)
            try:
                self.assertEqual(ins.ipc("plugin:autostart|enable"), {"ok": None})
            finally:
                ins.close()
            login = os.path.join(p.home, ".config", "autostart", "Plovex Print Tolvic.desktop")
            exec_value = desktop_keys(login)["Exec"]
            self.assertEqual(exec_value, f'"{program}" --minimized')
            self.assertEqual(GLib.shell_parse_argv(exec_value)[1], [program, "--minimized"])

    def test_destdir_install_names_the_final_paths(self):
        stage = os.path.join(self.tmp, "stage")
        install("/usr", destdir=stage)
        self.assertEqual(os.listdir(stage), ["usr"])
        root = os.path.join(stage, "usr")
        self.assertIn(f"lib/udev/rules.d/{RULE}", files_below(root))
        self.assertTrue(os.access(os.path.join(root, "bin/plovex-print-tolvic"), os.X_OK))
        # Without --strip the build's program is copied as it is.
        self.assertTrue(filecmp.cmp(os.path.join(root, "bin/plovex-print-tolvic"), harness.BINARY,
                                    shallow=False))
        self.assertEqual(desktop_keys(os.path.join(root, ENTRY))["Exec"],
                         '"/usr/bin/plovex-print-tolvic"')


if __name__ == "__main__":
    harness.main()
