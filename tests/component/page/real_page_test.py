"""The built page in the program's own WebKitGTK web view, against the real native commands,
driven through WebKit's remote inspector (the shell's test harness)."""

import datetime
import json
import math
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
import harness as h  # noqa: E402

RENDERED = "document.querySelector('.header') !== null"


def text_of(selector):
    return f"((document.querySelector({json.dumps(selector)}) || {{}}).innerText || '').trim()"


def click(selector_js):
    return f"(() => {{ const b = {selector_js}; b.click(); return true; }})()"


def button(label):
    return ("[...document.querySelectorAll('button')]"
            f".find(b => b.innerText.trim() === {json.dumps(label)})")


def set_port_box(value):
    # A controlled React input takes a change through the native setter and an input event.
    return ("(() => { const i = document.querySelector('#preferred-port');"
            " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set"
            f".call(i, {json.dumps(value)});"
            " i.dispatchEvent(new Event('input', { bubbles: true })); return i.value; })()")


class RealPage(h.DesktopTest):
    def start(self, **config):
        prog = h.Program(inspector=True)
        self.addCleanup(prog.stop)
        if config:
            path = os.path.join(prog.data_dir, "config.json")
            # The program reads config.json at start-up; rewrite it before the window exists.
            with open(path) as f:
                record = json.load(f)
            record.update(config)
            with open(path, "w") as f:
                json.dump(record, f, indent=2)
        prog.window()
        ins = h.Inspector(prog.inspector_port)
        self.addCleanup(ins.close)
        h.wait_until(lambda: ins.evaluate(RENDERED), 20, what="the page")
        return prog, ins

    def wait_text(self, ins, selector, want, timeout=10):
        return h.wait_until(lambda: ins.evaluate(text_of(selector)) == want, timeout,
                            what=f"{selector} to read {want!r}")

    def test_load_fonts_and_live_status(self):
        prog, ins = self.start()
        self.assertEqual(ins.evaluate("document.title"), "Plovex Print Tolvic — Settings")
        self.assertEqual(ins.evaluate("document.documentElement.lang"), "en")
        self.assertEqual(ins.evaluate(text_of(".strip-server")), "Server stopped")
        self.assertEqual(ins.evaluate("getComputedStyle(document.documentElement).fontSize"), "14px")
        h.wait_until(lambda: ins.evaluate(
            "document.fonts.ready.then(() => [...document.fonts].some("
            "f => f.family === 'Geist Variable' && f.status === 'loaded'))"), 10, what="Geist")
        # The native side starts the server behind the page's back; the status polling shows it.
        self.assertEqual(ins.ipc("start_server_cmd"), {"ok": None})
        self.wait_text(ins, ".strip-server", f"Running on :{prog.port}", timeout=6)
        ins.evaluate(click(button("Advanced")))
        self.wait_text(ins, ".status-port", f":{prog.port}")
        self.assertEqual(ins.evaluate(text_of(".status-rows .badge")), "Running")
        # Start/Stop from the page: the command, its toast and the status read after it.
        ins.evaluate(click(button("Stop")))
        self.wait_text(ins, ".toast", "Server stopped")
        self.wait_text(ins, ".strip-server, .status-rows .badge", "Stopped")

    def test_save_writes_the_whole_record(self):
        prog, ins = self.start()
        ins.evaluate(click(button("Advanced")))
        # The loaded record replaces whatever is in the form, so it must be in before the changes.
        h.wait_until(lambda: ins.evaluate("document.querySelector('#preferred-port').value") == str(prog.port),
                     10, what="the loaded port")
        self.assertEqual(ins.evaluate(set_port_box("8123")), "8123")
        self.assertEqual(ins.evaluate(text_of(".info-range")), "localhost:8123–8132")
        ins.evaluate(click("document.querySelectorAll('[role=switch]')[0]"))
        ins.evaluate(click(button("Save")))
        self.wait_text(ins, ".toast", "Settings saved")
        with open(os.path.join(prog.data_dir, "config.json")) as f:
            saved = json.load(f)
        self.assertEqual(saved, {**h.config_record(prog.port), "server_port": 8123,
                                 "auto_start_server": True})
        # A port that is no 16-bit number goes out as typed; the command's error comes back.
        ins.evaluate(set_port_box("70000"))
        ins.evaluate(click(button("Save")))
        toast = h.wait_until(lambda: (t := ins.evaluate(text_of(".toast"))).startswith("Save failed: ") and t,
                             10, what="the failure toast")
        self.assertIn("invalid args `config` for command `save_config_cmd`", toast)
        self.assertEqual(ins.evaluate("document.querySelector('#preferred-port').value"), "70000")

    def test_select_trigger_outline_only_for_keyboard_focus(self):
        # Real pointer and key input on the window, as a user gives it.
        prog, ins = self.start()
        wid = prog.window()
        trigger = "document.querySelector('[role=combobox]')"

        def centre(element_js):
            return ins.evaluate(f"(() => {{ const r = {element_js}.getBoundingClientRect();"
                                " return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]; })()")

        def mouse_click(element_js):
            x, y = centre(element_js)
            subprocess.run(["xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1"],
                           check=True)

        def key(name):
            subprocess.run(["xdotool", "key", name], check=True)  # to the focused window

        def list_open(state):
            h.wait_until(lambda: ins.evaluate("document.querySelector('[role=listbox]') !== null") == state,
                         10, what=f"the list {'open' if state else 'closed'}")

        def look():
            list_open(False)
            h.wait_until(lambda: ins.evaluate(f"document.activeElement === {trigger}"), 10,
                         what="the focus back on the trigger")
            return ins.evaluate(f"(() => {{ const cs = getComputedStyle({trigger});"
                                " return [cs.outlineStyle, cs.boxShadow]; })()")

        ring = "rgb(56, 128, 245) 0px 0px 0px 2px"
        option = "document.querySelector('[role=option]')"
        # The list holds the ports once their listing is done, which frees the Refresh button.
        h.wait_until(lambda: ins.evaluate("document.querySelector('button[aria-label=Refresh]').disabled") is False,
                     10, what="the port listing")
        mouse_click(trigger)
        list_open(True)
        mouse_click(option)
        self.assertEqual(look(), ["none", ring], "after a choice by mouse")
        key("Down")  # opens the list from the focused trigger
        list_open(True)
        key("Return")
        self.assertEqual(look(), ["solid", ring], "after a choice by keyboard")
        mouse_click(trigger)
        list_open(True)
        mouse_click(option)
        self.assertEqual(look(), ["none", ring], "after a second choice by mouse")
        key("Tab")
        h.wait_until(lambda: ins.evaluate(f"document.activeElement !== {trigger}"), 10,
                     what="the focus on the next element")
        key("shift+Tab")
        self.assertEqual(look(), ["solid", ring], "after Tab and Shift+Tab")
        mouse_click(trigger)
        list_open(True)
        key("Escape")
        self.assertEqual(look(), ["solid", ring], "after Escape")

    def test_date_texts_of_the_web_view(self):
        # Nine-digit fractions and a leap second, as get_status writes them, read by WebKit's own
        # date parser (or the page's fallback).
        now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        base = now - datetime.timedelta(hours=3, minutes=5)
        at = base.strftime("%Y-%m-%dT%H:%M:") + "60.123456789Z"
        prog, ins = self.start(last_print_at=at)
        ins.evaluate(click(button("Advanced")))
        status = ins.ipc("get_status")["ok"]
        self.assertTrue(status["last_print_at"].endswith(":60.123456789+00:00"), status)
        instant = base.replace(second=0) + datetime.timedelta(minutes=1, milliseconds=123)
        hours = math.floor((datetime.datetime.now(datetime.timezone.utc) - instant).total_seconds() / 3600)
        h.wait_until(lambda: f"Last print\n{hours}h ago" in ins.evaluate(text_of(".status-rows")), 10,
                     what=f"the last print {hours}h ago")
        # WebKit's own parser reads the leap second as the next minute (dropping the fraction).
        parsed = ins.evaluate(f"Date.parse({json.dumps(status['last_print_at'])})")
        self.assertLess(abs(parsed - instant.timestamp() * 1000), 1000)


if __name__ == "__main__":
    h.main()
