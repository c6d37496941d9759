// From a page on another loopback origin, headless Chromium posts a print job to the server with
// fetch (a CORS preflight first) and reads GET /status; prints what the page saw as JSON.
// Usage: node browser_cors.mjs <page dir with playwright-core> <server port>

import { createRequire } from "node:module";
import http from "node:http";
import path from "node:path";

const [pageDir, serverPort] = process.argv.slice(2);
const { chromium } = createRequire(path.join(pageDir, "package.json"))("playwright-core");

const site = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html; charset=utf-8" });
  res.end("<!doctype html><title>shop</title>");
});
await new Promise((resolve) => site.listen(0, "127.0.0.1", resolve));

const browser = await chromium.launch({
  executablePath: "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run"],
});
try {
  const page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${site.address().port}/`);
  const seen = await page.evaluate(async (port) => {
    const base = `http://127.0.0.1:${port}`;
    const print = await fetch(`${base}/print`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ data: "SGVsbG8K" }),
    });
    const status = await fetch(`${base}/status`);
    return {
      printStatus: print.status,
      printBody: await print.text(),
      statusStatus: status.status,
      statusBody: await status.json(),
    };
  }, serverPort);
  // A JSON post from another origin is preflighted: fetch rejects unless the preflight passed.
  console.log(JSON.stringify(seen));
} finally {
  await browser.close();
  site.close();
}
