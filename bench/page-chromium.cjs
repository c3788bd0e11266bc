// Page command round trip from Chromium: the running application's page calls one command many
// times; then a blank page in the same browser sends the same frame to a loopback WebSocket echo
// (served from the echo's own origin).
// Arguments: the ticket URL file, the echo's port, the number of calls.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { chromium } = require("playwright-core");

const [urlFile, echoPort, callsText] = process.argv.slice(2);
const calls = Number(callsText || 2000);
const command = "transport.loopStatus";
// Calls made before the timed ones: the browser takes about a thousand to settle (its JavaScript
// tiers, its IPC paths), and the figures are of the settled page.
const warmUp = 1000;

function figures(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { p50: at(0.5), p99: at(0.99), worst: sorted[sorted.length - 1] };
}

function line(what, f) {
  return `${what} p50 ${f.p50.toFixed(3)} ms p99 ${f.p99.toFixed(3)} ms worst ${f.worst.toFixed(3)} ms`;
}

async function main() {
  const url = fs.readFileSync(urlFile, "utf8").trim();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-bench-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    await page.goto(url);
    await page.waitForFunction(() => typeof window.veskCommand === "function");
    await page.evaluate(() => {
      window.__pushes = 0;
      const hook = window.veskTransport;
      window.veskTransport = (t) => { window.__pushes++; if (hook) hook(t); };
    });
    await page.waitForFunction(() => window.__pushes >= 10, null, { timeout: 10000 });

    // The page's main thread during the calls, from the browser's own counters: on a busy machine
    // they say more than the wall clock does.
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    const metrics = async () =>
      Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    const before = await metrics();
    const pageTimes = await page.evaluate(async ({ n, name, warm }) => {
      const times = [];
      for (let i = 0; i < n + warm; i++) {
        const start = performance.now();
        await window.veskCommand(name, {});
        if (i >= warm) times.push(performance.now() - start);
      }
      return times;
    }, { n: calls, name: command, warm: warmUp });

    const after = await metrics();
    const delta = (name) => after[name] - before[name];

    const blank = await context.newPage();
    await blank.goto("http://127.0.0.1:" + echoPort + "/");
    const echoTimes = await blank.evaluate(async ({ n, name, warm, port }) => {
      const socket = new WebSocket("ws://127.0.0.1:" + port + "/");
      await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
      const times = [];
      for (let i = 0; i < n + warm; i++) {
        const frame = JSON.stringify({ call: i + 1, fn: "veskCommand", args: [name, {}] });
        const start = performance.now();
        await new Promise((resolve) => { socket.onmessage = resolve; socket.send(frame); });
        if (i >= warm) times.push(performance.now() - start);
      }
      socket.close();
      return times;
    }, { n: calls, name: command, warm: warmUp, port: Number(echoPort) });

    const ours = figures(pageTimes);
    const peer = figures(echoTimes);
    console.log(`${calls} calls of "${command}" from Chromium`);
    console.log(line("page", ours));
    console.log(line("echo", peer) + " (loopback WebSocket echo)");
    console.log(`page main thread during the calls: ${delta("LayoutCount")} layouts, ${delta("RecalcStyleCount")} ` +
      `style passes, ${((delta("LayoutDuration") + delta("RecalcStyleDuration")) * 1000).toFixed(0)} ms layout ` +
      `and style, ${(delta("ScriptDuration") * 1000).toFixed(0)} ms script, ` +
      `${(delta("TaskDuration") * 1000).toFixed(0)} ms tasks in ${(delta("Timestamp") * 1000).toFixed(0)} ms`);
    console.log(`ratio p50 ${(ours.p50 / peer.p50).toFixed(1)}x p99 ${(ours.p99 / peer.p99).toFixed(1)}x`);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
