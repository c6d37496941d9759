// The built settings page in Chromium at 520 by 600, against a scripted bridge.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import path from "node:path";
import {
  DEFAULT_REPLIES,
  answer,
  artifactDir,
  calls,
  commands,
  launchBrowser,
  openPage,
  setReply,
  waitCalls,
} from "./harness.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const PORTS = [
  { name: "/dev/ttyUSB0", description: "FT232R USB UART", kind: "serial", vid: 0x0403, pid: 0x6001 },
  { name: "/dev/ttyS0", description: "/dev/ttyS0", kind: "serial", vid: null, pid: null },
  { name: "USB:04B8:0202", description: "Receipt printer", kind: "usb", vid: 0x04b8, pid: 0x0202 },
  { name: "socket://127.0.0.1:9100", description: "Kitchen", kind: "spooler", vid: null, pid: null },
];
const STATUS = DEFAULT_REPLIES.get_status.ok;
const CONFIG = DEFAULT_REPLIES.get_config.ok;
const text = (page, sel) => page.locator(sel).innerText();
const toast = (page) => page.locator(".toast");
// Waits until the Advanced tab counts `n` session prints. It counts 0 until a status reply is
// applied, so a reply with another count shows when the page holds it.
const statusShown = (page, n) => page.locator(".status-count", { hasText: new RegExp(`^${n}$`) }).waitFor();
const cssOf = (page, sel, props) =>
  page.locator(sel).first().evaluate((el, ps) => {
    const cs = getComputedStyle(el);
    return Object.fromEntries(ps.map((p) => [p, cs.getPropertyValue(p)]));
  }, props);

async function withPage(options, fn) {
  const opened = await openPage(browser, options);
  try {
    await fn(opened.page, opened);
    assert.deepEqual(opened.errors, [], "no script errors");
  } finally {
    await opened.context.close();
  }
}

async function choose(page, trigger, item) {
  await page.getByRole("combobox", { name: trigger }).click();
  await page.getByRole("option", { name: item, exact: true }).click();
}

describe("load", () => {
  test("sends its four calls without waiting and applies replies in any order", () =>
    withPage({ replies: { get_config: null, list_ports: null, get_status: null, "plugin:autostart|is_enabled": null } }, async (page) => {
      const c = await waitCalls(page, (c) => c.length >= 4);
      assert.deepEqual(c, [
        { cmd: "get_config", args: {} },
        { cmd: "list_ports", args: {} },
        { cmd: "get_status", args: {} },
        { cmd: "plugin:autostart|is_enabled", args: {} },
      ]);
      // Before any reply: defaults, nothing runs, Refresh busy.
      assert.match(await page.locator(".header-dot").getAttribute("class"), /dot-danger/);
      assert.equal(await text(page, ".strip-server"), "Server stopped");
      assert.equal(await text(page, ".strip-printer"), "No printer");
      assert.equal(await page.getByRole("button", { name: "Refresh" }).isDisabled(), true);
      assert.equal(await page.locator('button[aria-label="Refresh"] svg.spin').count(), 1);
      await page.getByRole("button", { name: "Advanced" }).click();
      assert.equal(await text(page, ".status-rows"), "Server\nStopped\nActive port\n:7070\nPrinter\nNot configured\nLast print\nNever\nSession prints\n0");
      assert.equal(await page.locator(".address").innerText(), "http://localhost:7070");
      assert.equal((await page.locator(".btn-outline", { hasText: "Start" }).innerText()).trim(), "Start");
      await page.locator(".btn-outline", { hasText: "Start" }).click();
      assert.equal((await calls(page)).length, 4, "Start before the first status does nothing");

      // A change made before get_config answers is replaced by its reply.
      await page.locator("#preferred-port").fill("9000");
      await answer(page, "plugin:autostart|is_enabled", { ok: true });
      await answer(page, "get_status", { ok: { ...STATUS, server_running: true, server_port: 7072 } });
      await answer(page, "list_ports", { ok: PORTS });
      await answer(page, "get_config", { ok: { ...CONFIG, server_port: 7071 } });
      await page.waitForFunction(() => document.querySelector("#preferred-port").value === "7071");
      assert.equal(await page.locator(".address").innerText(), "http://localhost:7072");
      assert.match(await page.locator(".header-dot").getAttribute("class"), /dot-warning/);
      await page.getByRole("button", { name: "Main" }).click();
      assert.equal(await page.getByRole("switch", { name: "Start on login" }).getAttribute("aria-checked"), "true");
      assert.equal(await page.getByRole("button", { name: "Refresh" }).isDisabled(), false);
      assert.equal(await text(page, ".strip-server"), "Running on :7072");
    }));

  test("polls the status every 2 s, also while a call is unanswered", () =>
    withPage({ replies: { get_status: null } }, async (page) => {
      const statusCalls = async () => (await commands(page)).filter((c) => c === "get_status").length;
      await waitCalls(page, (c) => c.length >= 4);
      assert.equal(await statusCalls(), 1);
      await page.clock.runFor(1999);
      assert.equal(await statusCalls(), 1);
      await page.clock.runFor(1);
      assert.equal(await statusCalls(), 2);
      await page.clock.runFor(6000);
      assert.equal(await statusCalls(), 5);
      // A reply that arrives changes the page; a failed one changes nothing.
      await answer(page, "get_status", { ok: { ...STATUS, server_running: true, printer_connected: true, printer_port: "/dev/ttyS0" } });
      await page.waitForFunction(() => document.querySelector(".header-dot").classList.contains("dot-success"));
      await answer(page, "get_status", { error: "boom" });
      await page.clock.runFor(100);
      assert.match(await page.locator(".header-dot").getAttribute("class"), /dot-success/);
      assert.equal(await toast(page).count(), 0);
    }));

  test("failed load calls show nothing but a failing port list", () =>
    withPage(
      {
        replies: {
          get_config: { error: "config gone" },
          get_status: { error: "x" },
          "plugin:autostart|is_enabled": { error: "y" },
          list_ports: { error: "enumeration failed" },
        },
      },
      async (page) => {
        await toast(page).waitFor();
        assert.equal(await toast(page).innerText(), "Failed to list ports: enumeration failed");
        assert.match(await toast(page).getAttribute("class"), /toast-danger/);
        assert.equal(await page.getByRole("switch", { name: "Start on login" }).getAttribute("aria-checked"), "false");
        assert.equal(await page.getByRole("button", { name: "Refresh" }).isDisabled(), false);
        // Refresh runs the listing again; its success replaces the list.
        await setReply(page, "list_ports", { ok: PORTS });
        await page.getByRole("button", { name: "Refresh" }).click();
        await page.getByRole("combobox", { name: "Printer" }).click();
        assert.deepEqual(await page.locator(".select-label").allInnerTexts(), ["SERIAL / COM PORTS", "USB DEVICES (WINUSB)", "WINDOWS PRINTERS"]);
        assert.deepEqual(await page.locator(".select-label").evaluateAll((ls) => ls.map((l) => l.textContent)), [
          "Serial / COM ports",
          "USB devices (WinUSB)",
          "Windows printers",
        ]);
        assert.deepEqual(await page.getByRole("option").allInnerTexts(), ["/dev/ttyUSB0 — FT232R USB UART", "/dev/ttyS0", "Receipt printer", "Kitchen"]);
      },
    ));
});

describe("settings", () => {
  test("choosing a USB entry shows its identifiers and hides the baud rate", () =>
    withPage({ replies: { list_ports: { ok: PORTS } } }, async (page) => {
      assert.equal(await page.getByRole("combobox", { name: "Printer" }).innerText(), "Select printer…");
      assert.equal(await page.getByRole("button", { name: "Test print" }).isDisabled(), true);
      await choose(page, "Printer", "Receipt printer");
      assert.equal(await text(page, ".badge"), "USB — VID:04B8 PID:0202");
      assert.equal(await page.locator(".badge svg").count(), 1);
      assert.equal(await page.getByRole("combobox", { name: "Baud rate" }).count(), 0);
      assert.equal(await page.getByRole("button", { name: "Test print" }).isDisabled(), false);
      await choose(page, "Printer", "Kitchen");
      assert.equal(await text(page, ".badge"), "Windows Printer");
      await choose(page, "Printer", "/dev/ttyS0");
      assert.equal(await text(page, ".badge"), "Serial / COM");
      assert.equal(await page.getByRole("combobox", { name: "Baud rate" }).innerText(), "9,600");
    }));

  test("saving sends the whole record with every unsaved change of both tabs", () =>
    withPage({ replies: { list_ports: { ok: PORTS }, get_config: { ok: { ...CONFIG, last_print_at: "2025-01-15T10:00:00Z" } } } }, async (page) => {
      await choose(page, "Printer", "/dev/ttyUSB0 — FT232R USB UART");
      await choose(page, "Baud rate", "115,200");
      await page.getByRole("button", { name: "Advanced" }).click();
      await page.locator("#preferred-port").fill("8123");
      assert.equal(await text(page, ".port-hint"), "If port 8123 is busy, the app auto-tries up to :8132.");
      assert.equal(await text(page, ".info-range"), "localhost:8123–8132");
      await page.getByRole("switch", { name: "Auto-start server" }).click();
      await setReply(page, "save_config_cmd", null);
      await page.getByRole("button", { name: "Save" }).click();
      assert.equal(await page.getByRole("button", { name: "Saving…" }).isDisabled(), true);
      const c = await waitCalls(page, (c) => c.some((x) => x.cmd === "save_config_cmd"));
      const sent = c.find((x) => x.cmd === "save_config_cmd").args;
      assert.deepEqual(Object.keys(sent), ["config"]);
      assert.deepEqual(Object.keys(sent.config), Object.keys(CONFIG));
      assert.deepEqual(sent.config, {
        ...CONFIG,
        printer_port: "/dev/ttyUSB0",
        baud_rate: 115200,
        server_port: 8123,
        auto_start_server: false,
        last_print_at: "2025-01-15T10:00:00Z",
      });
      await answer(page, "save_config_cmd", { ok: null });
      await toast(page).waitFor();
      assert.equal(await toast(page).innerText(), "Settings saved");
      assert.equal(await page.getByRole("button", { name: "Save" }).isDisabled(), false);
    }));

  test("a save keeps a print time newer than the loaded one and values the lists do not hold", () =>
    withPage(
      {
        replies: {
          get_config: { ok: { ...CONFIG, printer_port: "/dev/gone", baud_rate: 14400, last_print_at: "2025-01-15T10:00:00Z" } },
          get_status: { ok: { ...STATUS, last_print_at: "2025-01-15T11:30:00.123456789+00:00", print_count: 1 } },
        },
      },
      async (page) => {
        // The badge comes with the loaded printer.
        await page.locator(".badge", { hasText: /^Serial \/ COM$/ }).waitFor();
        // A printer that is not listed and a baud rate that is not offered leave their selects blank.
        assert.equal((await page.getByRole("combobox", { name: "Printer" }).innerText()).trim(), "");
        assert.equal((await page.getByRole("combobox", { name: "Baud rate" }).innerText()).trim(), "");
        await page.getByRole("button", { name: "Advanced" }).click();
        await statusShown(page, 1);
        await page.getByRole("button", { name: "Save" }).click();
        await toast(page).waitFor();
        const sent = (await calls(page)).find((x) => x.cmd === "save_config_cmd").args.config;
        assert.equal(sent.last_print_at, "2025-01-15T11:30:00.123456789+00:00");
        assert.equal(sent.baud_rate, 14400);
        assert.equal(sent.printer_port, "/dev/gone");
      },
    ));

  test("a failed save keeps the unsaved changes", () =>
    withPage({ replies: { save_config_cmd: { error: "Port must be between 1024 and 65535" } } }, async (page) => {
      await page.getByRole("button", { name: "Advanced" }).click();
      await page.locator("#preferred-port").fill("");
      assert.equal(await page.locator("#preferred-port").inputValue(), "0");
      assert.equal(await text(page, ".port-hint"), "If port 0 is busy, the app auto-tries up to :9.");
      assert.equal(await text(page, ".info-range"), "localhost:0–9");
      await page.getByRole("button", { name: "Save" }).click();
      await toast(page).waitFor();
      assert.equal(await toast(page).innerText(), "Save failed: Port must be between 1024 and 65535");
      assert.equal(await page.locator("#preferred-port").inputValue(), "0");
      await page.locator("#preferred-port").fill("65535");
      assert.equal(await text(page, ".info-range"), "localhost:65535–65544");
    }));

  test("test print reports the command's answer", () =>
    withPage({ replies: { list_ports: { ok: PORTS }, test_print: { error: "No printer configured" } } }, async (page) => {
      await choose(page, "Printer", "/dev/ttyS0");
      await page.getByRole("button", { name: "Test print" }).click();
      await toast(page).waitFor();
      assert.equal(await toast(page).innerText(), "Test failed: No printer configured");
      await setReply(page, "test_print", { ok: null });
      await page.getByRole("button", { name: "Test print" }).click();
      await page.getByText("Test page sent").waitFor();
    }));
});

describe("server and login start", () => {
  test("Start/Stop sends the command by the status at the click, then reads the status", () =>
    withPage({ replies: { get_status: { ok: { ...STATUS, server_running: false, print_count: 3 } } } }, async (page) => {
      await page.getByRole("button", { name: "Advanced" }).click();
      // Start does nothing before the first status.
      await statusShown(page, 3);
      await setReply(page, "get_status", { ok: { ...STATUS, server_running: true, server_port: 7071 } });
      await page.getByRole("button", { name: "Start" }).click();
      await page.getByRole("button", { name: "Stop" }).waitFor();
      assert.equal(await toast(page).innerText(), "Server started");
      const c = await commands(page);
      assert.deepEqual(c.slice(c.indexOf("start_server_cmd")), ["start_server_cmd", "get_status"]);
      assert.match(await page.getByRole("button", { name: "Stop" }).getAttribute("class"), /btn-destructive/);
      assert.equal(await text(page, ".status-port"), ":7071");

      await setReply(page, "get_status", { ok: { ...STATUS, server_running: false } });
      await page.getByRole("button", { name: "Stop" }).click();
      await page.getByRole("button", { name: "Start" }).waitFor();
      assert.equal(await toast(page).innerText(), "Server stopped");
      assert.ok((await commands(page)).includes("stop_server_cmd"));

      await setReply(page, "start_server_cmd", { error: "No free port in 7070-7079" });
      await page.getByRole("button", { name: "Start" }).click();
      await page.getByText("Error: No free port in 7070-7079").waitFor();
    }));

  test("two quick clicks send two commands, each with the toast of the status shown", () =>
    withPage({ replies: { start_server_cmd: null, get_status: { ok: { ...STATUS, print_count: 3 } } } }, async (page) => {
      await page.getByRole("button", { name: "Advanced" }).click();
      await statusShown(page, 3);
      await page.getByRole("button", { name: "Start" }).click();
      await page.getByRole("button", { name: "Start" }).click();
      const c = await commands(page);
      assert.equal(c.filter((x) => x === "start_server_cmd").length, 2);
      await answer(page, "start_server_cmd", { ok: null });
      await answer(page, "start_server_cmd", { ok: null });
      await page.getByText("Server started").waitFor();
      assert.equal((await commands(page)).filter((x) => x === "get_status").length >= 3, true);
    }));

  test("the login switch moves only after the plugin call succeeded, then saves", () =>
    withPage({ replies: { get_config: { ok: { ...CONFIG, baud_rate: 38400 } }, "plugin:autostart|enable": { error: "cannot write the autostart file" } } }, async (page) => {
      const sw = page.getByRole("switch", { name: "Start on login" });
      // The loaded record must be in before the changes below, or it would undo them; its baud
      // rate, which the page does not start with, shows it. The login state loads as off, as the
      // switch starts, so its reply leaves no mark; the bridge answers the four load calls in the
      // one turn of the page that sends them, so any reply shown means all four are applied.
      await page.getByRole("combobox", { name: "Baud rate" }).filter({ hasText: /^38,400$/ }).waitFor();
      await sw.click();
      await toast(page).waitFor();
      assert.equal(await toast(page).innerText(), "Autostart error: cannot write the autostart file");
      assert.equal(await sw.getAttribute("aria-checked"), "false");
      assert.ok(!(await commands(page)).includes("save_config_cmd"));

      // Success: switch on, then a save of the record with autostart_enabled and the other changes.
      await setReply(page, "plugin:autostart|enable", null);
      await page.getByRole("combobox", { name: "Baud rate" }).click();
      await page.getByRole("option", { name: "19,200" }).click();
      await sw.click();
      await waitCalls(page, (c) => c.at(-1).cmd === "plugin:autostart|enable");
      assert.equal(await sw.getAttribute("aria-checked"), "false", "still off while the plugin works");
      await answer(page, "plugin:autostart|enable", { ok: null });
      await page.waitForFunction(() => document.querySelector('[role="switch"]').getAttribute("aria-checked") === "true");
      const c = await waitCalls(page, (c) => c.at(-1).cmd === "save_config_cmd");
      assert.deepEqual(c.at(-1).args.config, { ...CONFIG, autostart_enabled: true, baud_rate: 19200 });
      await page.getByText("Settings saved").waitFor();

      await sw.click();
      const d = await waitCalls(page, (c) => c.at(-1).cmd === "save_config_cmd" && c.at(-1).args.config.autostart_enabled === false);
      assert.equal(d.at(-2).cmd, "plugin:autostart|disable");
    }));

  test("a second toast within 3 s vanishes with the first one's timer", () =>
    withPage({ replies: { test_print: { error: "first" }, list_ports: { ok: PORTS } } }, async (page) => {
      await choose(page, "Printer", "/dev/ttyS0");
      await page.getByRole("button", { name: "Test print" }).click();
      await page.getByText("Test failed: first").waitFor();
      await page.clock.runFor(2000);
      await setReply(page, "test_print", { ok: null });
      await page.getByRole("button", { name: "Test print" }).click();
      await page.getByText("Test page sent").waitFor();
      await page.clock.runFor(999);
      assert.equal(await toast(page).count(), 1);
      await page.clock.runFor(1);
      assert.equal(await toast(page).count(), 0);
    }));
});

describe("look", () => {
  test("tokens and components have their computed styles", () =>
    withPage({ replies: { list_ports: { ok: PORTS } } }, async (page) => {
      await page.evaluate(() => document.fonts.ready);
      const root = await cssOf(page, "html", ["--color-primary", "--radius-lg", "--shadow-sm", "font-size", "font-family"]);
      assert.equal(root["--color-primary"].trim(), "#3880f5");
      assert.equal(root["--radius-lg"].trim(), "8px");
      assert.equal(root["font-size"], "14px");
      assert.match(root["font-family"], /^"Geist Variable", ui-sans-serif, system-ui, sans-serif$/);
      assert.equal(await page.evaluate(() => document.fonts.check('14px "Geist Variable"')), true);
      const faces = await page.evaluate(() =>
        [...document.fonts].map((f) => [f.family, f.style, f.weight, f.display, f.unicodeRange].join(" / ")),
      );
      const face = (range) => `Geist Variable / normal / 100 900 / swap / ${range}`;
      assert.deepEqual(faces, [
        face("U+460-52F, U+1C80-1C8A, U+20B4, U+2DE0-2DFF, U+A640-A69F, U+FE2E-FE2F"),
        face("U+301, U+400-45F, U+490-491, U+4B0-4B1, U+2116"),
        face("U+102-103, U+110-111, U+128-129, U+168-169, U+1A0-1A1, U+1AF-1B0, U+300-301, U+303-304, U+308-309, U+323, U+329, U+1EA0-1EF9, U+20AB"),
        face(
          "U+100-2BA, U+2BD-2C5, U+2C7-2CC, U+2CE-2D7, U+2DD-2FF, U+304, U+308, U+329, U+1D00-1DBF, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF",
        ),
        face(
          "U+0-FF, U+131, U+152-153, U+2BB-2BC, U+2C6, U+2DA, U+2DC, U+304, U+308, U+329, U+2000-206F, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD",
        ),
      ]);
      assert.equal(await page.evaluate(() => [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family)[0]), "Geist Variable");

      const save = await cssOf(page, ".btn-default", ["background-color", "color", "border-radius", "height", "font-size", "font-weight"]);
      assert.deepEqual(save, {
        "background-color": "rgb(56, 128, 245)",
        color: "rgb(255, 255, 255)",
        "border-radius": "6px",
        height: "31.5px",
        "font-size": "12.25px",
        "font-weight": "500",
      });
      const card = await cssOf(page, ".card", ["border-radius", "border-top-color", "box-shadow"]);
      assert.equal(card["border-radius"], "8px");
      assert.equal(card["border-top-color"], "rgb(220, 223, 228)");
      assert.equal(card["box-shadow"], "rgba(0, 0, 0, 0.07) 0px 1px 3px 0px, rgba(0, 0, 0, 0.05) 0px 1px 2px -1px");
      const track = await cssOf(page, ".switch", ["width", "height", "background-color", "border-top-width"]);
      assert.deepEqual(track, { width: "31.5px", height: "17.5px", "background-color": "rgb(220, 223, 228)", "border-top-width": "2px" });
      assert.equal((await cssOf(page, ".switch-thumb", ["width"])).width, "14px");
      assert.equal((await cssOf(page, ".tab-active", ["background-color"]))["background-color"], "rgb(255, 255, 255)");

      await choose(page, "Printer", "Receipt printer");
      const badge = await cssOf(page, ".badge-primary", ["background-color", "color", "font-size"]);
      assert.deepEqual(badge, { "background-color": "color(srgb 0.219608 0.501961 0.960784 / 0.1)", color: "rgb(56, 128, 245)", "font-size": "11px" });

      await page.getByRole("button", { name: "Advanced" }).click();
      const box = await cssOf(page, "#preferred-port", ["width", "height", "border-radius"]);
      assert.deepEqual(box, { width: "84px", height: "31.5px", "border-radius": "6px" });
      // Keyboard focus: the 2 px outline 2 px away, corners of 4 px, also on the round switch.
      await page.getByRole("switch", { name: "Auto-start server" }).focus();
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Tab");
      const focused = await cssOf(page, ".switch:focus-visible", ["outline-style", "outline-width", "outline-offset", "outline-color", "border-radius"]);
      assert.deepEqual(focused, { "outline-style": "solid", "outline-width": "2px", "outline-offset": "2px", "outline-color": "rgb(56, 128, 245)", "border-radius": "4px" });
    }));

  test("the page loads with the network disabled, every file from the build", async () => {
    const opened = await openPage(browser, {});
    try {
      await opened.page.evaluate(() => document.fonts.ready);
      assert.deepEqual(opened.refused, []);
      const served = new Set(opened.served);
      for (const p of ["/index.html", "/tolvic.svg"]) assert.ok(served.has(p), p);
      assert.ok([...served].some((p) => /^\/assets\/index-[\w-]+\.js$/.test(p)));
      assert.ok([...served].some((p) => /^\/assets\/index-[\w-]+\.css$/.test(p)));
      assert.ok([...served].some((p) => /^\/assets\/geist-latin-wght-normal-[\w-]+\.woff2$/.test(p)));
      const resources = await opened.page.evaluate(() => performance.getEntriesByType("resource").map((e) => e.name));
      for (const r of resources) assert.ok(r.startsWith("https://settings.plovex.invalid/"), r);
    } finally {
      await opened.context.close();
    }
  });

  test("screenshots of both tabs", () =>
    withPage(
      {
        replies: {
          list_ports: { ok: PORTS },
          get_config: { ok: { ...CONFIG, printer_port: "USB:04B8:0202", printer_kind: "usb", usb_vid: 0x04b8, usb_pid: 0x0202 } },
          get_status: { ok: { ...STATUS, server_running: true, printer_port: "USB:04B8:0202", printer_connected: true, print_count: 12 } },
        },
      },
      async (page) => {
        await mkdir(artifactDir, { recursive: true });
        await page.evaluate(() => document.fonts.ready);
        await page.getByText("Running on :7070").waitFor();
        await page.screenshot({ path: path.join(artifactDir, "page-main.png") });
        await page.getByRole("button", { name: "Advanced" }).click();
        await page.screenshot({ path: path.join(artifactDir, "page-advanced.png"), fullPage: true });
      },
    ));
});
