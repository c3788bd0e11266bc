// Page command round trip from Chromium: the running application's page calls one command many
// times; then a blank page in the same browser sends the same frame to a loopback WebSocket echo
// (served from the echo's own origin), answered at once and answered after about the host's own
// time. Each is timed back to back and as isolated calls, one every 20 ms.
// Arguments: the ticket URL file, the echo's port, the number of calls.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { chromium } = require("playwright-core");

const [urlFile, echoPort, callsText] = process.argv.slice(2);
const calls = Number(callsText || 2000);
const command = "transport.loopStatus";
// Calls made before the timed ones. Timed in windows of a thousand, back-to-back calls get faster
// for about three thousand calls (the browser's JavaScript tiers and IPC paths, and where the
// system places the threads of both sides), whether or not the page waited before the first; the
// back-to-back figures are of the settled page.
const warmUp = 3000;
const isolated = { calls: 200, gapMs: 20 };

function figures(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = times.reduce((a, b) => a + b, 0) / times.length;
  return { p50: at(0.5), p99: at(0.99), worst: sorted[sorted.length - 1], mean };
}

// CPU time of every thread of the application, in ms; NaN when it cannot be read.
function appCpuMs() {
  const pid = process.env.VESK_BENCH_APP_PID;
  if (!pid) return NaN;
  const dir = `/proc/${pid}/task`;
  let ns = 0, read = 0;
  for (const task of fs.readdirSync(dir)) {
    try {
      ns += Number(fs.readFileSync(`${dir}/${task}/schedstat`, "utf8").split(" ")[0]);
      read++;
    } catch (e) { /* the thread ended */ }
  }
  return read > 0 ? ns / 1e6 : NaN;
}

function line(what, f) {
  // The page's clock ticks in 0.1 ms with jitter: the quantiles fall on its ticks, the mean does not.
  return `${what} p50 ${f.p50.toFixed(3)} ms p99 ${f.p99.toFixed(3)} ms worst ${f.worst.toFixed(3)} ms ` +
    `mean ${f.mean.toFixed(3)} ms`;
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
    const backToBack = (n) => page.evaluate(async ({ n, name }) => {
      const times = [];
      for (let i = 0; i < n; i++) {
        const start = performance.now();
        await window.veskCommand(name, {});
        times.push(performance.now() - start);
      }
      return times;
    }, { n, name: command });
    const warmUpTimes = await backToBack(warmUp);
    const before = await metrics();
    const cpuBefore = appCpuMs();
    const pageTimes = await backToBack(calls);
    const cpuBackToBack = appCpuMs() - cpuBefore;
    const after = await metrics();
    const delta = (name) => after[name] - before[name];
    const cpuBeforeIsolated = appCpuMs();
    const isolatedStart = Date.now();
    const pageIsolated = await page.evaluate(async ({ n, name, gap }) => {
      const times = [];
      for (let i = 0; i < n; i++) {
        await new Promise((resolve) => setTimeout(resolve, gap));
        const start = performance.now();
        await window.veskCommand(name, {});
        times.push(performance.now() - start);
      }
      return times;
    }, { n: isolated.calls, name: command, gap: isolated.gapMs });
    const cpuIsolated = appCpuMs() - cpuBeforeIsolated;
    const isolatedWallMs = Date.now() - isolatedStart;

    const blank = await context.newPage();
    await blank.goto("http://127.0.0.1:" + echoPort + "/");
    const echo = (afterUs, n, warm, gap) => blank.evaluate(async ({ n, name, warm, port, after, gap }) => {
      const socket = new WebSocket("ws://127.0.0.1:" + port + "/?after=" + after);
      await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
      const times = [];
      for (let i = 0; i < n + warm; i++) {
        if (gap > 0) await new Promise((resolve) => setTimeout(resolve, gap));
        const frame = JSON.stringify({ call: i + 1, fn: "veskCommand", args: [name, {}] });
        const start = performance.now();
        await new Promise((resolve) => { socket.onmessage = resolve; socket.send(frame); });
        if (i >= warm) times.push(performance.now() - start);
      }
      socket.close();
      return times;
    }, { n, name: command, warm, port: Number(echoPort), after: afterUs, gap });
    const echoTimes = await echo(0, calls, warmUp, 0);
    // About what the host takes from the frame read to the reply written: the browser's side of
    // the trip grows with the time its threads wait.
    const lateAfterUs = 100;
    const lateEchoTimes = await echo(lateAfterUs, calls, warmUp, 0);
    const echoIsolated = await echo(0, isolated.calls, 0, isolated.gapMs);
    const lateEchoIsolated = await echo(lateAfterUs, isolated.calls, 0, isolated.gapMs);

    const ours = figures(pageTimes);
    const peer = figures(echoTimes);
    const late = " (the same echo answering after " + (lateAfterUs / 1000).toFixed(1) + " ms)";
    console.log(`${calls} calls of "${command}" from Chromium, back to back`);
    console.log(line("page", ours));
    console.log(line("echo", peer) + " (loopback WebSocket echo)");
    console.log(line("echo", figures(lateEchoTimes)) + late);
    console.log(line(`page, the ${warmUp} calls before`, figures(warmUpTimes)));
    console.log(`${isolated.calls} isolated calls, one every ${isolated.gapMs} ms`);
    console.log(line("page", figures(pageIsolated)));
    console.log(line("echo", figures(echoIsolated)) + " (loopback WebSocket echo)");
    console.log(line("echo", figures(lateEchoIsolated)) + late);
    const sum = (times) => times.reduce((a, b) => a + b, 0);
    console.log(`application CPU (all its threads): ${cpuBackToBack.toFixed(0)} ms over the back-to-back calls ` +
      `(${sum(pageTimes).toFixed(0)} ms), ${cpuIsolated.toFixed(0)} ms over the isolated ones ` +
      `(${isolatedWallMs.toFixed(0)} ms)`);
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
