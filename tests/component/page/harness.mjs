// Drives the built settings page in Debian's Chromium. Every request is answered from the build
// directory under a made-up origin; anything else is refused and recorded. A scripted bridge with
// the shell's call shape is installed before the page's own script runs.

import { createRequire } from "node:module";
import { readFile } from "node:fs/promises";
import path from "node:path";

const pageDir = process.env.PLOVEX_PAGE_DIR;
const distDir = process.env.PLOVEX_PAGE_DIST_DIR;
if (!pageDir || !distDir) throw new Error("PLOVEX_PAGE_DIR and PLOVEX_PAGE_DIST_DIR must be set");
export const artifactDir = process.env.PLOVEX_ARTIFACT_DIR ?? path.join(distDir, "..", "artifacts");

const { chromium } = createRequire(path.join(pageDir, "package.json"))("playwright-core");

export const ORIGIN = "https://settings.plovex.invalid";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".woff2": "font/woff2",
};

export function launchBrowser() {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND",
    ],
  });
}

// The bridge: window.webkit.messageHandlers.ipc.postMessage({cmd, args}) returns a promise of
// {ok: value} or {error: text}. `replies` maps a command to its reply; a command without one
// stays unanswered until the test answers it with bridge.answer(). Every call is recorded.
function installBridge(replies) {
  const calls = [];
  const pending = [];
  const table = { ...replies };
  window.__bridge = {
    calls,
    table,
    pending: () => pending.filter((p) => !p.done).map((p) => ({ id: p.id, cmd: p.cmd })),
    answer(cmd, reply) {
      const p = pending.find((q) => !q.done && q.cmd === cmd);
      if (!p) throw new Error(`no unanswered call of ${cmd}`);
      p.done = true;
      p.resolve(reply);
    },
  };
  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(message) {
          const copy = JSON.parse(JSON.stringify(message));
          calls.push(copy);
          const reply = table[copy.cmd];
          if (reply !== undefined) return Promise.resolve(structuredClone(reply));
          return new Promise((resolve) => pending.push({ id: calls.length - 1, cmd: copy.cmd, resolve, done: false }));
        },
      },
    },
  };
}

export const DEFAULT_REPLIES = {
  get_config: {
    ok: {
      printer_port: null,
      printer_kind: "serial",
      usb_vid: null,
      usb_pid: null,
      baud_rate: 9600,
      server_port: 7070,
      auto_start_server: true,
      autostart_enabled: false,
      last_print_at: null,
    },
  },
  list_ports: { ok: [] },
  get_status: {
    ok: { server_running: false, server_port: 7070, printer_port: null, printer_connected: false, last_print_at: null, print_count: 0 },
  },
  "plugin:autostart|is_enabled": { ok: false },
  save_config_cmd: { ok: null },
  test_print: { ok: null },
  start_server_cmd: { ok: null },
  stop_server_cmd: { ok: null },
  "plugin:autostart|enable": { ok: null },
  "plugin:autostart|disable": { ok: null },
};

// Opens the page at 520 by 600. `replies` overrides DEFAULT_REPLIES; a value of null leaves that
// command unanswered. The page's timers and Date run on a fake clock that stands still (unless
// `clock` is false); tests move it with page.clock.runFor().
export async function openPage(browser, { replies = {}, clock = true, now } = {}) {
  const context = await browser.newContext({ viewport: { width: 520, height: 600 }, locale: "en-US", offline: true });
  const served = [];
  const refused = [];
  await context.route("**/*", async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      refused.push(url.href);
      return route.abort("blockedbyclient");
    }
    const rel = url.pathname === "/" ? "index.html" : decodeURIComponent(url.pathname.slice(1));
    const file = path.join(distDir, rel);
    if (!file.startsWith(distDir + path.sep)) return route.abort("accessdenied");
    try {
      const body = await readFile(file);
      served.push(url.pathname);
      return route.fulfill({ status: 200, body, contentType: TYPES[path.extname(file)] ?? "application/octet-stream" });
    } catch {
      refused.push(url.href);
      return route.fulfill({ status: 404, body: "" });
    }
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  if (clock) {
    // Fake time stands still from the start; the test moves it with page.clock.runFor().
    const at = now ?? Date.now();
    await page.clock.install({ time: at - 10000 });
    await page.clock.pauseAt(at);
  }
  const table = { ...DEFAULT_REPLIES, ...replies };
  for (const k of Object.keys(table)) if (table[k] === null) delete table[k];
  await page.addInitScript(installBridge, table);
  await page.goto(`${ORIGIN}/index.html`);
  await page.waitForSelector(".header");
  return { context, page, served, refused, errors };
}

export const calls = (page) => page.evaluate(() => window.__bridge.calls);
export const commands = async (page) => (await calls(page)).map((c) => c.cmd);
export const setReply = (page, cmd, reply) =>
  page.evaluate(([c, r]) => {
    if (r === null) delete window.__bridge.table[c];
    else window.__bridge.table[c] = r;
  }, [cmd, reply]);
export const answer = (page, cmd, reply) => page.evaluate(([c, r]) => window.__bridge.answer(c, r), [cmd, reply]);

// Waits until `predicate(calls)` holds, for at most two seconds of real time.
export async function waitCalls(page, predicate) {
  for (let i = 0; i < 100; i++) {
    const c = await calls(page);
    if (predicate(c)) return c;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`calls never matched: ${JSON.stringify(await calls(page))}`);
}
