// Big sessions on the running application's page in Chromium: how long a document push of a
// 200-track, 5,000-region session takes to reach the screen; the frame rate while a 3,000-track
// session and a 160,000-note session scroll; the playhead's frames over 10 s of playback.
// Sessions are project files written here and opened with "file.open". VESK_BENCH_ONLY names the
// one part to run (the start of its title, e.g. "160,000").
// Arguments: the ticket URL file, a folder for the session files.
"use strict";
const fs = require("fs");
const os = require("os");
const path = require("path");
const { execFileSync } = require("child_process");
const { chromium } = require("playwright-core");

const urlFile = process.argv[2] || process.env.VESK_TEST_URL_FILE;
const folder = process.argv[3] || process.env.VESK_TEST_WORK;
const pushes = Number(process.env.VESK_BENCH_PUSHES || 30);

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
}
const quantile = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(q * values.length))];

// A mono 16-bit WAV of a second of a quiet tone: the source every audio region plays.
function writeWav(file) {
  const rate = 44100;
  const data = Buffer.alloc(rate * 2);
  for (let i = 0; i < rate; i++) data.writeInt16LE(Math.round(8000 * Math.sin(i * 0.03)), i * 2);
  const header = Buffer.alloc(44);
  header.write("RIFF", 0); header.writeUInt32LE(36 + data.length, 4); header.write("WAVEfmt ", 8);
  header.writeUInt32LE(16, 16); header.writeUInt16LE(1, 20); header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24); header.writeUInt32LE(rate * 2, 28); header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34); header.write("data", 36); header.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([header, data]));
}

// A project file from the application's own document (its sources and the fields of its records),
// with the tracks the layout function gives.
function writeProject(template, file, tracks) {
  const root = { ...template, tracks };
  for (const key of ["revision", "device", "sampleRate", "blockSize", "file"]) delete root[key];
  const json = path.join(folder, "project.json");
  fs.writeFileSync(json, JSON.stringify(root));
  fs.rmSync(file, { force: true });
  execFileSync("zip", ["-q", "-j", file, json]);
  return file;
}

async function main() {
  const url = fs.readFileSync(urlFile, "utf8").trim();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-bench-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1600, height: 1000 },
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    page.setDefaultTimeout(60000);
    page.on("pageerror", (e) => console.log("page error: " + e.message));
    await page.goto(url);
    await page.waitForFunction(() => typeof window.veskCommand === "function" && typeof window.veskDocumentChanged === "function");
    const command = (name, args = {}) => page.evaluate(([n, a]) => window.veskCommand(n, a), [name, args]);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Performance.enable");
    // VESK_BENCH_PROFILE=1 prints the page functions that took the most time in each timed stretch.
    const profiling = !!process.env.VESK_BENCH_PROFILE;
    if (profiling) await cdp.send("Profiler.enable");
    // VESK_BENCH_TRACE=1 prints where the page's main thread spent each timed stretch (trace events
    // summed by name; nested events are counted in each of their parents).
    const tracing = !!process.env.VESK_BENCH_TRACE;
    let traceEvents = [];
    if (tracing) cdp.on("Tracing.dataCollected", (e) => traceEvents.push(...e.value));
    const profileStart = async () => {
      if (tracing) {
        traceEvents = [];
        await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline", transferMode: "ReportEvents" });
      }
      if (profiling) await cdp.send("Profiler.start");
    };
    const traceStop = async () => {
      const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
      await cdp.send("Tracing.end");
      await complete;
      const main = new Set(traceEvents.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args.name === "CrRendererMain").map((e) => e.pid + ":" + e.tid));
      const total = new Map();
      for (const e of traceEvents) {
        if (e.ph !== "X" || !main.has(e.pid + ":" + e.tid)) continue;
        total.set(e.name, (total.get(e.name) || 0) + (e.dur || 0) / 1000);
      }
      for (const [name, ms] of [...total].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  trace ${ms.toFixed(1)} ms ${name}`);
    };
    const profileStop = async () => {
      if (tracing) await traceStop();
      if (!profiling) return;
      const { profile } = await cdp.send("Profiler.stop");
      const self = new Map();
      const dt = profile.timeDeltas || [];
      const byId = new Map(profile.nodes.map((n) => [n.id, n]));
      (profile.samples || []).forEach((id, i) => {
        const f = byId.get(id).callFrame;
        const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
        self.set(key, (self.get(key) || 0) + (dt[i] || 0) / 1000);
      });
      for (const [key, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  profile ${ms.toFixed(1)} ms ${key}`);
    };
    const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));

    // The record shapes, from a session with one imported region.
    const wav = path.join(folder, "tone.wav");
    writeWav(wav);
    const start = await page.evaluate(() => window.veskGetDocument());
    const imported = await command("file.import", { path: wav, trackId: start.tracks[0].id, start: 0 });
    if (!imported.ok) throw new Error("file.import: " + JSON.stringify(imported));
    const template = await page.evaluate(() => window.veskGetDocument());
    const trackShape = { ...template.tracks[0], clips: [], automation: [], pads: [], plugins: [] };
    const clipShape = template.tracks[0].clips.find((c) => c.sourceId);
    const sourceId = clipShape.sourceId;
    const makeTracks = (prefix, count, clipsOf) =>
      Array.from({ length: count }, (_, t) => ({ ...trackShape, id: "trk_b" + t, name: `${prefix} ${t + 1}`, hue: t % 7, clips: clipsOf(t) }));
    const audioClip = (t, i) => ({ ...clipShape, id: `clp_b${t}_${i}`, name: `R${t}.${i}`, sourceId, start: i * 2, length: 1.5, provenance: [] });

    // Opens a project and waits until the page has drawn its first track: the time from the
    // command to the paint after the push.
    const open = async (file, firstTrack) => {
      await page.evaluate(() => { const s = document.querySelector("#scroller"); if (s) { s.scrollTop = 0; s.scrollLeft = 0; } });
      const t0 = Date.now();
      const reply = await command("file.open", { path: file });
      if (!reply.ok) throw new Error("file.open: " + JSON.stringify(reply));
      await page.getByRole("group", { name: firstTrack, exact: true }).waitFor({ timeout: 120000 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      return Date.now() - t0;
    };

    // Times each document push from its arrival in the page to the frame after the one that shows
    // the region's new name; the pushes follow renames made through the page's own function. The
    // look starts when the push has been handled, so that in each frame it runs after the page's
    // own frame work and does not add a frame of its own.
    const pushToPaint = (clipId, count) => page.evaluate(async ({ clipId, count }) => {
      const times = [];
      const original = window.veskDocumentChanged;
      let arrived = 0;
      let onArrive = null;
      window.veskDocumentChanged = (d) => {
        arrived = performance.now();
        original(d);
        if (onArrive) onArrive();
      };
      try {
        for (let i = 0; i < count; i++) {
          const name = "renamed " + i;
          arrived = 0;
          const shown = new Promise((resolve) => {
            onArrive = () => {
              onArrive = null;
              const look = () => {
                const box = document.querySelector(`[data-clip-id="${clipId}"]`);
                if (box && box.getAttribute("aria-label") === name) requestAnimationFrame(() => resolve());
                else requestAnimationFrame(look);
              };
              requestAnimationFrame(look);
            };
          });
          await window.veskCommand("clip.rename", { id: clipId, name });
          await shown;
          times.push(performance.now() - arrived);
        }
      } finally {
        window.veskDocumentChanged = original;
      }
      return times;
    }, { clipId, count });

    // Frame intervals while the given element scrolls by a step each frame, for the given time.
    // The main thread's time per frame by kind (CDP metrics): script, layout, style, and the rest of
    // its tasks (paint, layerizing, commit and the like).
    const scrollFrames = async (...a) => {
      await profileStart();
      const before = await metrics();
      const r = await scrollIn(...a);
      const after = await metrics();
      await profileStop();
      if (r.intervals) {
        const per = (name) => ((after[name] - before[name]) * 1000) / r.intervals.length;
        r.split = { script: per("ScriptDuration"), layout: per("LayoutDuration"), style: per("RecalcStyleDuration"), task: per("TaskDuration") };
      }
      return r;
    };
    const scrollIn = (selector, axis, step, ms) => page.evaluate(async ({ selector, axis, step, ms }) => {
      const element = document.querySelector(selector);
      if (!element) return { missing: true };
      const intervals = [];
      let last = performance.now();
      const end = last + ms;
      let direction = 1;
      await new Promise((resolve) => {
        const frame = (now) => {
          intervals.push(now - last);
          last = now;
          const max = axis === "y" ? element.scrollHeight - element.clientHeight : element.scrollWidth - element.clientWidth;
          const at = axis === "y" ? element.scrollTop : element.scrollLeft;
          if ((direction > 0 && at >= max) || (direction < 0 && at <= 0)) direction = -direction;
          if (axis === "y") element.scrollTop = at + direction * step; else element.scrollLeft = at + direction * step;
          if (now < end) requestAnimationFrame(frame); else resolve();
        };
        requestAnimationFrame(frame);
      });
      return { intervals: intervals.slice(1) };
    }, { selector, axis, step, ms });

    const reportFrames = (what, result) => {
      if (result.missing) { console.log(`${what}: nothing to scroll`); return; }
      const i = result.intervals;
      const total = i.reduce((a, b) => a + b, 0);
      console.log(`${what}: ${(1000 * i.length / total).toFixed(1)} frames/s, frame p50 ${median(i).toFixed(1)} ms ` +
                  `p99 ${quantile(i, 0.99).toFixed(1)} ms, ${i.filter((x) => x > 25).length} of ${i.length} frames over 25 ms`);
      const t = result.split;
      if (t) console.log(`  per frame on the main thread: ${t.script.toFixed(1)} ms script, ${t.layout.toFixed(1)} ms layout, ` +
                         `${t.style.toFixed(1)} ms style, ${(t.task - t.script - t.layout - t.style).toFixed(1)} ms other (paint, commit, ...)`);
    };

    // Each part reports its own failure, and the next one still runs.
    const part = async (title, body) => {
      if (process.env.VESK_BENCH_ONLY && !title.startsWith(process.env.VESK_BENCH_ONLY)) return;
      console.log("== " + title);
      try {
        await body();
      } catch (e) {
        console.log("failed: " + String(e && e.message ? e.message.split("\n")[0] : e));
      }
    };

    // 1. 200 tracks, 5,000 regions.
    await part("200 tracks, 5,000 regions", async () => {
      const wide = writeProject(template, path.join(folder, "wide.vesk"), makeTracks("Wide", 200, (t) => Array.from({ length: 25 }, (_, i) => audioClip(t, i))));
      console.log(`open to first paint: ${await open(wide, "Wide 1")} ms`);
      await page.waitForTimeout(1000);
      const before = await metrics();
      await profileStart();
      const times = await pushToPaint("clp_b0_0", pushes);
      const after = await metrics();
      await profileStop();
      console.log(`document push to screen: median ${median(times).toFixed(1)} ms, p90 ${quantile(times, 0.9).toFixed(1)} ms, ` +
                  `worst ${Math.max(...times).toFixed(1)} ms over ${times.length} pushes (target: median under 50 ms)`);
      console.log(`  per push: ${((after.LayoutCount - before.LayoutCount) / pushes).toFixed(1)} layouts, ` +
                  `${((after.ScriptDuration - before.ScriptDuration) * 1000 / pushes).toFixed(1)} ms script, ` +
                  `${((after.LayoutDuration - before.LayoutDuration) * 1000 / pushes).toFixed(1)} ms layout, ` +
                  `${((after.RecalcStyleDuration - before.RecalcStyleDuration) * 1000 / pushes).toFixed(1)} ms style`);
      reportFrames("scrolling down", await scrollFrames("#scroller", "y", 40, 3000));
      reportFrames("scrolling across", await scrollFrames("#scroller", "x", 40, 3000));

    });

    // 2. The playhead over 10 s of playback of that session.
    await part("playhead over 10 s of playback (200 tracks, 5,000 regions)", async () => {
      await command("transport.toStart");
      const m0 = await metrics();
      await command("transport.play");
      await profileStart();
      const play = await page.evaluate(async () => {
        const playhead = document.querySelector('[aria-label="Playhead"]');
        const intervals = [];
        let stale = 0, lastTransform = "", last = performance.now();
        const end = last + 10000;
        await new Promise((resolve) => {
          const frame = (now) => {
            intervals.push(now - last);
            last = now;
            const transform = playhead ? playhead.style.transform : "";
            if (transform === lastTransform) stale++;
            lastTransform = transform;
            if (now < end) requestAnimationFrame(frame); else resolve();
          };
          requestAnimationFrame(frame);
        });
        return { intervals: intervals.slice(1), stale };
    });
    const m1 = await metrics();
    await profileStop();
    await command("transport.play");
    const expected = Math.round(10000 / median(play.intervals));
    const dropped = play.intervals.reduce((n, x) => n + Math.max(0, Math.round(x / median(play.intervals)) - 1), 0);
    console.log(`frames: ${play.intervals.length} (about ${expected} at the display's rate), dropped ${dropped}, ` +
                `frames where the playhead did not move ${play.stale}`);
    console.log(`  over the 10 s: ${m1.LayoutCount - m0.LayoutCount} layouts, ${m1.RecalcStyleCount - m0.RecalcStyleCount} style passes, ` +
                `${((m1.ScriptDuration - m0.ScriptDuration) * 1000).toFixed(0)} ms script, ${((m1.LayoutDuration - m0.LayoutDuration) * 1000).toFixed(0)} ms layout`);

    });

    // 3. 3,000 tracks.
    await part("3,000 tracks", async () => {
      const tall = writeProject(template, path.join(folder, "tall.vesk"), makeTracks("Tall", 3000, (t) => [audioClip(t, t % 16)]));
      console.log(`open to first paint: ${await open(tall, "Tall 1")} ms`);
      await page.waitForTimeout(1000);
      reportFrames("scrolling down", await scrollFrames("#scroller", "y", 60, 3000));

    });

    // 4. 160,000 notes in one MIDI region.
    await part("160,000 notes", async () => {
      const notes = Array.from({ length: 160000 }, (_, i) => ({ pitch: 36 + (i % 48), start: i * 0.025, length: 0.02, velocity: 1 + (i % 127) }));
      const midiClip = { ...clipShape, id: "clp_notes", name: "Notes", sourceId: "", isMidi: true, start: 0, length: 4000, notes, provenance: [] };
      const tracks = makeTracks("Dense", 1, () => [midiClip]).map((t) => ({ ...t, kind: "instrument", instrument: "synth" }));
      const dense = writeProject(template, path.join(folder, "dense.vesk"), tracks);
      console.log(`open to first paint: ${await open(dense, "Dense 1")} ms`);
      await page.waitForTimeout(1000);
      reportFrames("arrange scrolling across", await scrollFrames("#scroller", "x", 60, 3000));
      const m0 = await metrics();
      await profileStart();
      const t0 = Date.now();
      await page.locator('[data-clip-id="clp_notes"]').click();
      const shown = await page.locator("#pianoroll .roll-grid .note").first().waitFor({ timeout: 60000 }).then(() => true, () => false);
      const waited = Date.now() - t0;
      const m1 = await metrics();
      await profileStop();
      console.log(shown ? `piano roll shows its notes ${waited} ms after the click` : "piano roll: no notes shown within 60 s of the click");
      console.log(`  on the main thread meanwhile: ${((m1.ScriptDuration - m0.ScriptDuration) * 1000).toFixed(0)} ms script, ` +
                  `${((m1.LayoutDuration - m0.LayoutDuration) * 1000).toFixed(0)} ms layout, ${((m1.RecalcStyleDuration - m0.RecalcStyleDuration) * 1000).toFixed(0)} ms style, ` +
                  `${((m1.TaskDuration - m0.TaskDuration - (m1.ScriptDuration - m0.ScriptDuration) - (m1.LayoutDuration - m0.LayoutDuration) - (m1.RecalcStyleDuration - m0.RecalcStyleDuration)) * 1000).toFixed(0)} ms other`);
      if (!shown) {
        console.log("  " + await page.evaluate(() => {
          const region = document.querySelector('[data-clip-id="clp_notes"]');
          const roll = document.querySelector("#pianoroll");
          return `region selected: ${region && region.getAttribute("aria-selected")}, piano roll ${roll ? (roll.hidden ? "hidden" : "shown") : "missing"}` +
                 `, its title "${roll && roll.querySelector("h2") ? roll.querySelector("h2").textContent : ""}"`;
        }));
      }
      await page.waitForTimeout(500);
      const roll = await page.evaluate(() => {
        // The piano roll's scrolling element: the roll grid's nearest ancestor that scrolls across.
        for (let e = document.querySelector("#pianoroll .roll-grid"); e; e = e.parentElement) {
          if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== "visible") { e.dataset.benchScroll = "1"; return true; }
        }
        return false;
    });
    if (roll) reportFrames("piano roll scrolling across", await scrollFrames('[data-bench-scroll="1"]', "x", 60, 3000));
    else console.log("piano roll: nothing to scroll");
    });
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
