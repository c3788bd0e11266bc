// Drives the running application's page in Chromium: attaches through the ticket URL file, watches
// the pushes and runs commands through the page's native functions and its command palette.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { chromium } = require("playwright-core");

const urlFile = process.argv[2];
const failures = [];
function check(ok, what) {
  console.log((ok ? "ok: " : "FAIL: ") + what);
  if (!ok) failures.push(what);
}

// A mono 16-bit WAV file of the samples (-1..1).
function writeWav(file, rate, samples) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(Math.round(v * 32767), i * 2));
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
}

// Waits until the region on the track shows its waveform on the expected side: the mean count of
// inked pixels per column over the loud half is well above the quiet half's.
async function waitForInk(page, trackId, loudSide) {
  await page.waitForFunction(({ trackId, loudSide }) => {
    const canvas = document.querySelector('.track[data-track-id="' + trackId + '"] .region canvas');
    if (!canvas || canvas.width !== Math.round(canvas.clientWidth) || canvas.width < 8) return false;
    const { width, height } = canvas;
    const pixels = canvas.getContext("2d").getImageData(0, 0, width, height).data;
    const inked = (x) => { let n = 0; for (let y = 0; y < height; ++y) n += pixels[(y * width + x) * 4 + 3] > 0; return n; };
    const half = Math.floor(width / 2);
    let left = 0, right = 0;
    for (let x = 0; x < half - 2; ++x) { left += inked(x); right += inked(width - 1 - x); }
    const [loud, quiet] = loudSide === "left" ? [left, right] : [right, left];
    return loud > 4 * quiet && loud > 0;
  }, { trackId, loudSide }, { timeout: 5000 });
}

async function main() {
  const url = fs.readFileSync(urlFile, "utf8").trim();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    page.on("pageerror", (e) => failures.push("page error: " + e.message));
    await page.goto(url);
    await page.waitForFunction(() => typeof window.veskCommand === "function" && typeof window.veskTransport === "function");

    // Count pushes from here on, keeping the page's own hooks.
    await page.evaluate(() => {
      const seen = { transport: 0, documents: 0, last: null, lastDocument: null };
      window.__seen = seen;
      const transport = window.veskTransport;
      window.veskTransport = (t) => { seen.transport++; seen.last = t; transport(t); };
      const changed = window.veskDocumentChanged;
      window.veskDocumentChanged = (d) => { seen.documents++; seen.lastDocument = d; changed(d); };
    });
    await page.waitForFunction(() => window.__seen.transport >= 5, null, { timeout: 5000 });
    check(true, "veskTransport pushes arrive");
    await page.waitForFunction(() => document.getElementById("connection").textContent === "connected");
    check(true, "the page shows the connection");

    const commands = await page.evaluate(() => window.veskGetCommands());
    check(Array.isArray(commands) && commands.length >= 13, "veskGetCommands lists the commands");
    check(commands[0].id === "transport.play" && commands[0].label === "Play / Stop" && commands[0].shortcut === "Space",
          "the first command is transport.play");
    const tracks = await page.locator(".track .name").allTextContents();
    check(tracks.join(",") === "Drums,Bass,Keys,Vox", "the page shows the four tracks (" + tracks.join(",") + ")");

    const played = await page.evaluate(() => window.veskCommand("transport.play", {}));
    check(played.ok === true, "transport.play replies ok");
    await page.waitForFunction(() => window.__seen.last && window.__seen.last.playing === true, null, { timeout: 5000 });
    check(true, "the transport push shows playing");
    await page.waitForFunction(() => window.__seen.last.seconds > 0.2, null, { timeout: 5000 });
    check(true, "the position advances on the Null device");
    await page.evaluate(() => window.veskCommand("transport.play", {}));
    await page.waitForFunction(() => window.__seen.last.playing === false, null, { timeout: 5000 });
    check(true, "transport.play again stops");

    const undo = await page.evaluate(() => window.veskCommand("history.undo"));
    check(undo.ok === false && undo.error === "nothing to undo", "history.undo at the root: nothing to undo");
    const redo = await page.evaluate(() => window.veskCommand("history.redo"));
    check(redo.ok === false && redo.error === "nothing to redo", "history.redo at the root: nothing to redo");

    // The palette: choose history.goTo, give it the root's number, run it.
    const before = await page.evaluate(() => window.__seen.documents);
    await page.fill("#filter", "history");
    await page.click('#commands li[data-id="history.goTo"]');
    await page.fill("#args", '{"id": 1}');
    await page.click("#run");
    await page.waitForFunction(() => document.getElementById("reply").textContent.includes("Restored"));
    check(true, "the palette runs history.goTo with JSON arguments");
    await page.waitForFunction((n) => window.__seen.documents > n, before, { timeout: 5000 });
    const doc = await page.evaluate(() => window.__seen.lastDocument);
    check(doc.tracks.length === 4 && typeof doc.revision === "number" && doc.file === "",
          "veskDocumentChanged brings the restored document");
    const history = await page.locator("#history li").allTextContents();
    check(history.length === 1 && history[0].includes("Session opened"), "the page shows the history");

    // An undoable edit through the palette, then undo and redo through the page's buttons.
    const trackCount = () => page.evaluate(() => window.__seen.lastDocument.tracks.length);
    await page.fill("#filter", "track");
    await page.click('#commands li[data-id="track.add"]');
    await page.fill("#args", '{"name": "Synth"}');
    await page.click("#run");
    await page.waitForFunction(() => window.__seen.lastDocument.tracks.length === 5, null, { timeout: 5000 });
    await page.waitForFunction(() => [...document.querySelectorAll(".track .name")].some((n) => n.textContent === "Synth"));
    check(true, "track.add from the palette pushes a document with the new track");
    await page.waitForFunction(() => !document.getElementById("undo").disabled);
    await page.click("#undo");
    await page.waitForFunction(() => window.__seen.lastDocument.tracks.length === 4, null, { timeout: 5000 });
    check((await page.locator(".track").count()) === 4, "undo through the page pushes the document without it");
    await page.waitForFunction(() => !document.getElementById("redo").disabled);
    await page.click("#redo");
    await page.waitForFunction(() => window.__seen.lastDocument.tracks.length === 5, null, { timeout: 5000 });
    check((await trackCount()) === 5 && (await page.locator(".track").count()) === 5,
          "redo through the page pushes the document with it again");
    await page.waitForFunction(() => [...document.querySelectorAll("#history li")].some((li) => li.textContent.includes("Track added")));
    check(true, "the history shows the edit");

    // A region of a file that sounds in its first second and is silent in its second draws its
    // waveform on the left; reversed, it plays that span backwards and draws it on the right.
    const audioFolder = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-page-audio-"));
    try {
      const wav = path.join(audioFolder, "tone-then-silence.wav");
      writeWav(wav, 44100, Array.from({ length: 88200 }, (_, i) => (i < 44100 ? 0.8 * Math.sin(i * 0.05) : 0)));
      const trackId = await page.evaluate(() => window.__seen.lastDocument.tracks[0].id);
      const imported = await page.evaluate(({ wav, trackId }) => window.veskCommand("file.import", { path: wav, trackId, start: 0 }),
                                           { wav, trackId });
      check(imported.ok === true, "file.import adds a region (" + JSON.stringify(imported) + ")");
      await waitForInk(page, trackId, "left");
      check(true, "the region draws its sounding first second on the left");
      const clipId = await page.evaluate((trackId) => window.__seen.lastDocument.tracks.find((t) => t.id === trackId).clips[0].id, trackId);
      const reversed = await page.evaluate((id) => window.veskCommand("clip.reverse", { id }), clipId);
      check(reversed.ok === true && reversed.reversed === true, "clip.reverse reverses the region");
      await waitForInk(page, trackId, "right");
      check(true, "the reversed region draws the same span mirrored, sounding on the right");
    } finally {
      fs.rmSync(audioFolder, { recursive: true, force: true });
    }

    const peaks = await page.evaluate(async () => (await (await fetch("/__peaks?src=none&c=100")).arrayBuffer()).byteLength);
    check(peaks === 1200, "/__peaks answers with 100 zero buckets for an unknown source");
    const unknown = await page.evaluate(async () => (await fetch("/no-such-file.js")).status);
    check(unknown === 404, "a missing file is not found");
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main()
  .catch((e) => failures.push(String(e && e.stack ? e.stack : e)))
  .finally(() => {
    if (failures.length) {
      console.log(failures.join("\n"));
      process.exit(1);
    }
    console.log("page test passed");
  });
