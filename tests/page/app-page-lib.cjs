// What the page tests against the real application share: Chromium attached through the ticket URL
// file, the document read back from the host, fixtures, the trace, and a list of named cases that
// all run and report, so that one fault does not hide the others.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");
const { chromium } = require("playwright-core");

const env = {
  urlFile: process.env.VESK_TEST_URL_FILE,
  trace: process.env.VESK_TEST_TRACE,
  work: process.env.VESK_TEST_WORK || fs.mkdtempSync(path.join(os.tmpdir(), "vesk-page-files-")),
  viewShot: process.env.VESK_TEST_VIEW_SHOT || "",
};

const failures = [];
function check(ok, what) {
  console.log((ok ? "ok: " : "FAIL: ") + what);
  if (!ok) failures.push(what);
  return ok;
}

// Runs each case in order; a case that throws fails alone and the next one still runs. With a
// page, a failed case leaves a screenshot in VESK_PAGE_SHOTS when that is set.
async function runCases(cases, page) {
  let index = 0;
  for (const [name, body] of cases) {
    const started = Date.now();
    ++index;
    try {
      await body();
    } catch (e) {
      check(false, name + ": " + (e && e.message ? e.message.split("\n")[0] : String(e)));
      if (page && process.env.VESK_PAGE_SHOTS) {
        fs.mkdirSync(process.env.VESK_PAGE_SHOTS, { recursive: true });
        const script = path.basename(process.argv[1], ".cjs");
        await page.screenshot({ path: path.join(process.env.VESK_PAGE_SHOTS, `failed-${script}-${index}.png`) }).catch(() => {});
      }
    }
    console.log(`   (${name}: ${Date.now() - started} ms)`);
  }
}

function finish() {
  if (failures.length) {
    console.log("\n" + failures.length + " failed:\n" + failures.join("\n"));
    process.exit(1);
  }
  console.log("page test passed");
  process.exit(0);
}

async function launch(viewport = { width: 1280, height: 800 }) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  const page = context.pages()[0] || (await context.newPage());
  // Generous: on a busy machine a rebuild of the engine's edit can hold a reply for seconds.
  page.setDefaultTimeout(15000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("console", (m) => { if (m.type() === "error") errors.push("console: " + m.text()); });
  const calls = recordCalls(page);
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, errors, calls, close };
}

// Every command the page sends over its socket, with the host's reply once it came: what reaches
// the host, in order. calls.since(n) gives those from the n-th on; calls.length marks a point.
function recordCalls(page) {
  const list = [];
  const byCall = new Map();
  const pushes = {};
  page.on("websocket", (ws) => {
    ws.on("framesent", ({ payload }) => {
      let frame;
      try { frame = JSON.parse(String(payload)); } catch (e) { return; }
      if (frame.fn !== "veskCommand") return;
      const entry = { name: String(frame.args && frame.args[0]), args: (frame.args && frame.args[1]) || {}, reply: undefined,
                      sentAt: Date.now(), ms: undefined };
      list.push(entry);
      byCall.set(frame.call, entry);
    });
    ws.on("framereceived", ({ payload }) => {
      const text = String(payload);
      if (text.startsWith('{"push"')) {
        const hook = /^\{"push":"(\w+)"/.exec(text);
        if (hook) pushes[hook[1]] = (pushes[hook[1]] || 0) + 1;
        return;
      }
      if (!text.startsWith('{"result"')) return;
      const frame = JSON.parse(text);
      const entry = byCall.get(frame.result);
      if (entry) { entry.reply = frame.value; entry.ms = Date.now() - entry.sentAt; byCall.delete(frame.result); }
    });
  });
  return {
    get length() { return list.length; },
    pushes,
    since: (n) => list.slice(n),
    named: (n, name) => list.slice(n).filter((c) => c.name === name),
  };
}

// Opens the page through the ticket and waits until it has drawn the document.
async function attach(page) {
  const url = fs.readFileSync(env.urlFile, "utf8").trim();
  await page.goto(url);
  await page.waitForFunction(() => typeof window.veskCommand === "function" && typeof window.veskMenu === "function",
                             null, { timeout: 15000 });
  const doc = await getDocument(page);
  await page.getByRole("group", { name: doc.tracks[0].name, exact: true }).waitFor({ timeout: 15000 });
  return doc;
}

const getDocument = (page) => page.evaluate(() => window.veskGetDocument());
const command = (page, name, args = {}) => page.evaluate(([n, a]) => window.veskCommand(n, a), [name, args]);
const menu = (page, action, argument = "") => page.evaluate(([a, b]) => window.veskMenu(a, b), [action, argument]);

// Polls the host's document until the test holds; the last document is in the error otherwise.
async function waitDocument(page, test, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let doc;
  for (;;) {
    doc = await getDocument(page);
    try {
      if (test(doc)) return doc;
    } catch (e) { /* a part of the document the test reads is not there yet */ }
    if (Date.now() > end) throw new Error("timed out waiting for: " + (typeof what === "function" ? what(doc) : what));
    await page.waitForTimeout(50);
  }
}

async function waitFor(page, test, what, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await test();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for: " + what);
    await page.waitForTimeout(50);
  }
}

const allClips = (doc) => doc.tracks.flatMap((t) => t.clips.map((c) => ({ ...c, trackId: t.id, trackName: t.name })));
const clipNamed = (doc, name) => allClips(doc).find((c) => c.name === name);
const trackNamed = (doc, name) => doc.tracks.find((t) => t.name === name);
const near = (a, b, within = 1e-6) => Math.abs(a - b) <= within;

// A region on the page: a focusable button (or option) named by the region's name.
function region(page, name) {
  return page.getByRole("button", { name, exact: true }).or(page.getByRole("option", { name, exact: true })).first();
}

// Scrolls the arrange view so that the named region's start is in view (rows and regions outside
// the view may not be drawn at all), and waits for it.
async function reveal(page, name) {
  const clip = clipNamed(await getDocument(page), name);
  if (!clip) throw new Error("no region named " + name);
  await page.evaluate((beat) => {
    const scroller = document.querySelector("#scroller");
    const ppb = Number(document.documentElement.dataset.ppb);
    if (scroller && ppb > 0) scroller.scrollLeft = Math.max(0, beat * ppb - 40);
  }, clip.start);
  const found = region(page, name);
  await found.waitFor();
  return found;
}

async function centre(locator) {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  if (!box) throw new Error("not on screen");
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

// Presses at a point, moves there in steps, releases: what a hand on the mouse does.
async function drag(page, from, to, { steps = 8, modifiers = [] } = {}) {
  for (const key of modifiers) await page.keyboard.down(key);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + (to.x - from.x) / 3, from.y + (to.y - from.y) / 3, { steps: 3 });
  await page.mouse.move(to.x, to.y, { steps });
  await page.mouse.up();
  for (const key of modifiers) await page.keyboard.up(key);
}

// A mono 16-bit WAV of the samples (-1..1).
function writeWav(file, rate, samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v)) * 32767), i * 2));
  const header = Buffer.alloc(44);
  header.write("RIFF", 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write("data", 36);
  header.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([header, data]));
  return file;
}

// A tone of the given length in seconds, in the fixture folder.
function toneWav(name, seconds, frequency = 220, rate = 44100) {
  const n = Math.round(seconds * rate);
  return writeWav(path.join(env.work, name + ".wav"), rate,
                  Array.from({ length: n }, (_, i) => 0.5 * Math.sin((2 * Math.PI * frequency * i) / rate)));
}

// Imports a file onto a track through the page's own function and waits for its region.
async function importRegion(page, file, trackId, start) {
  const name = path.basename(file, path.extname(file));
  const before = allClips(await getDocument(page)).filter((c) => c.name === name).length;
  const reply = await command(page, "file.import", { path: file, trackId, start });
  if (!reply.ok) throw new Error("file.import: " + JSON.stringify(reply));
  const doc = await waitDocument(page, (d) => allClips(d).filter((c) => c.name === name).length > before, "the imported region");
  await region(page, name).waitFor();
  return doc;
}

// Trace lines written since the application started, optionally only those after a mark.
function traceLines(fromByte = 0) {
  const fd = fs.openSync(env.trace, "r");
  try {
    const size = fs.fstatSync(fd).size;
    const buffer = Buffer.alloc(Math.max(0, size - fromByte));
    fs.readSync(fd, buffer, 0, buffer.length, fromByte);
    return buffer.toString("utf8").split("\n");
  } finally {
    fs.closeSync(fd);
  }
}
const traceMark = () => fs.statSync(env.trace).size;

// Accessible names the page's notifications show, for error replies.
const toastText = (page) => page.getByRole("status", { name: "Notifications" }).innerText();

// WCAG contrast ratio of two CSS colours given as rgb()/rgba() text.
function parseColour(text) {
  const m = /rgba?\(([^)]+)\)/.exec(text || "");
  if (!m) return null;
  const parts = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
  return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
}
function luminance({ r, g, b }) {
  const lin = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}
function contrast(a, b) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Counts the pixels of a PNG within a few steps of an RGB colour (ImageMagick does the decoding).
function pixelsOfColour(png, { r, g, b }, fuzzPercent = 3) {
  const hex = "#" + [r, g, b].map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
  const out = execFileSync("convert", [png, "-fuzz", fuzzPercent + "%", "-fill", "black", "+opaque", hex,
                                       "-fill", "white", "-opaque", hex, "-format", "%[fx:int(mean*w*h)]", "info:"]);
  return Number(String(out).trim());
}

module.exports = {
  env, check, runCases, finish, launch, attach, getDocument, command, menu, waitDocument, waitFor,
  allClips, clipNamed, trackNamed, near, region, reveal, centre, drag, writeWav, toneWav, importRegion,
  traceLines, traceMark, toastText, parseColour, contrast, luminance, pixelsOfColour,
};
