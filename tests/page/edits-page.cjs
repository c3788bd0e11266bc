// Edits made on the running application's page with the mouse and the keyboard, each checked in the
// document the host returns and in what reached the host: regions selected, moved, trimmed, split,
// duplicated, renamed and deleted; the loop set on the ruler; faders, mute and solo; a note drawn
// and moved in the piano roll; pads played; automation points added.
"use strict";
const lib = require("./app-page-lib.cjs");
const { check, command, menu, getDocument, waitDocument, waitFor, clipNamed, allClips, near, region, centre, drag } = lib;

const editing = new Set(["clip.move", "clip.setTrack", "clip.trim", "clip.split", "clip.delete", "clip.rename",
                         "clip.fade", "track.set", "note.add", "note.update", "automation.addPoint"]);
const edits = (calls, mark) => calls.since(mark).filter((c) => editing.has(c.name));
const describe = (list) => list.map((c) => c.name).join(", ") || "none";
const ppbOf = (page) => page.evaluate(() => Number(document.documentElement.dataset.ppb));
const selected = (page, name) => region(page, name).getAttribute("aria-selected");
// The selection a click leaves, once the page has handled the click (it may take a frame).
async function settledSelected(page, name, wanted) {
  for (let i = 0; i < 40; i++) {
    const value = await selected(page, name);
    if (value === wanted) return value;
    await page.waitForTimeout(50);
  }
  return selected(page, name);
}

async function main() {
  const { page, errors, calls, close } = await lib.launch();
  try {
    let doc = await lib.attach(page);
    const bpm = doc.timebase.tempoMap[0].bpm;
    const [drums, bass, keys] = doc.tracks;
    // Regions of four beats, so that every length below is a whole number of beats.
    const takeA = lib.toneWav("take-a", (4 * 60) / bpm, 220);
    const takeB = lib.toneWav("take-b", (4 * 60) / bpm, 330);
    await lib.importRegion(page, takeA, drums.id, 4);
    doc = await lib.importRegion(page, takeB, bass.id, 8);
    const a = clipNamed(doc, "take-a");
    check(near(a.length, 4, 0.01), "the fixture region is four beats long (" + a.length + ")");

    // Puts region A back where each case expects it, through commands: its left edge back to the
    // start of its audio (a trim keeps the audio where it sounds), then moved and cut to length.
    const resetA = async (start = 4, length = 4) => {
      let d = await getDocument(page);
      let c = clipNamed(d, "take-a");
      if (c.trackId !== drums.id) await command(page, "clip.setTrack", { id: a.id, trackId: drums.id });
      if (c.offset > 0) await command(page, "clip.trim", { id: a.id, start: c.start - (c.offset * bpm) / 60, length: c.length + (c.offset * bpm) / 60 });
      await command(page, "clip.move", { id: a.id, start });
      await command(page, "clip.trim", { id: a.id, start, length });
      d = await waitDocument(page, (x) => { c = clipNamed(x, "take-a"); return c.trackId === drums.id && c.start === start && near(c.length, length) && near(c.offset, 0); },
                             "region A reset");
      await region(page, "take-a").click(); // selected, and in view
      await page.waitForTimeout(100);
      return d;
    };

    let kitId = "";
    await lib.runCases([
      ["a click selects a region, Shift adds one, a plain click selects it alone", async () => {
        await page.keyboard.press("Home");
        await region(page, "take-a").click();
        check((await selected(page, "take-a")) === "true" && (await selected(page, "take-b")) === "false",
              "a click selects region A alone");
        await region(page, "take-b").click({ modifiers: ["Shift"] });
        check((await selected(page, "take-a")) === "true" && (await selected(page, "take-b")) === "true",
              "Shift+click adds region B");
        await region(page, "take-a").click();
        check((await settledSelected(page, "take-b", "false")) === "false", "a plain click leaves only region A selected");
      }],

      ["drags move a region: snapped to the beat, freely with Alt, onto another track", async () => {
        await resetA();
        const ppb = await ppbOf(page);
        check(ppb > 0, "the page gives its pixels per beat (" + ppb + ")");
        let p = await centre(region(page, "take-a"));
        let mark = calls.length;
        await drag(page, p, { x: p.x + 2.3 * ppb, y: p.y });
        let d = await waitDocument(page, (x) => clipNamed(x, "take-a").start !== 4, "the moved region");
        check(clipNamed(d, "take-a").start === 6, "a drag of 2.3 beats moves the region to beat 6 (" + clipNamed(d, "take-a").start + ")");
        const moved = edits(calls, mark);
        check(moved.length === 1 && moved[0].name === "clip.move", "one command for the gesture (" + describe(moved) + ")");
        const after = await region(page, "take-a").boundingBox();
        check(Math.abs(after.x - p.box.x - 2 * ppb) < 2, "the region is drawn two beats further right");

        p = await centre(region(page, "take-a"));
        mark = calls.length;
        await drag(page, p, { x: p.x + 0.5 * ppb, y: p.y }, { modifiers: ["Alt"] });
        d = await waitDocument(page, (x) => clipNamed(x, "take-a").start !== 6, "the region moved freely");
        const free = clipNamed(d, "take-a").start;
        check(Math.abs(free - 6.5) <= 1.5 / ppb, "Alt moves off the grid: half a beat to " + free);

        await resetA();
        p = await centre(region(page, "take-a"));
        const lane = await page.locator(`.lane[data-track-id="${keys.id}"]`).boundingBox();
        mark = calls.length;
        await drag(page, p, { x: p.x, y: lane.y + lane.height / 2 });
        d = await waitDocument(page, (x) => clipNamed(x, "take-a").trackId !== drums.id, "the region on another track");
        const c = clipNamed(d, "take-a");
        check(c.trackId === keys.id && c.start === 4, `dragged down onto ${keys.name}, at the same beat (${c.trackName} ${c.start})`);
        check(edits(calls, mark).length === 1, "one command for the gesture (" + describe(edits(calls, mark)) + ")");
      }],

      ["dragging either edge trims the region", async () => {
        const ppb = await ppbOf(page);
        // The audio stays where it sounds: the left edge moves the offset into the source with it.
        for (const [edge, dx, start, length, offset] of [["right", -1, 4, 3, 0], ["left", 1, 5, 3, 60 / bpm]]) {
          await resetA();
          const { box } = await centre(region(page, "take-a"));
          const x = edge === "right" ? box.x + box.width - 2 : box.x + 2;
          const mark = calls.length;
          await drag(page, { x, y: box.y + box.height / 2 }, { x: x + dx * ppb, y: box.y + box.height / 2 });
          const d = await waitDocument(page, (x) => { const c = clipNamed(x, "take-a"); return c.start !== 4 || !near(c.length, 4); },
                                       "the trimmed region");
          const c = clipNamed(d, "take-a");
          check(near(c.start, start) && near(c.length, length, 0.01) && near(c.offset, offset, 1e-6),
                `the ${edge} edge dragged by ${dx} beat: start ${c.start}, length ${c.length}, offset ${c.offset}`);
          const sent = edits(calls, mark);
          check(sent.length === 1 && sent[0].name === "clip.trim", "one clip.trim (" + describe(sent) + ")");
        }
      }],

      ["a click on the ruler seeks, S splits the selected region there, a drag sets the loop", async () => {
        await resetA();
        const ppb = await ppbOf(page);
        const { box } = await centre(region(page, "take-a"));
        const ruler = await page.locator('[aria-label="Ruler"]').boundingBox();
        await page.mouse.click(box.x + 1.5 * ppb, ruler.y + ruler.height / 2);
        const playhead = page.locator('[aria-label="Playhead"]');
        await waitFor(page, async () => Math.abs(Number(await playhead.getAttribute("data-beats")) - 5.5) <= 1.5 / ppb, "the playhead at beat 5.5");
        await page.keyboard.press("s");
        const d = await waitDocument(page, (x) => clipNamed(x, "take-a b"), "the second part");
        const first = clipNamed(d, "take-a"), second = clipNamed(d, "take-a b");
        check(Math.abs(second.start - 5.5) <= 1.5 / ppb && near(first.start + first.length, second.start, 1e-6) &&
              near(second.start + second.length, 8, 0.01) && second.trackId === drums.id,
              `split at the playhead: ${first.start}..${first.start + first.length} and ${second.start}..${second.start + second.length}`);
        await command(page, "clip.delete", { id: second.id });

        const y = ruler.y + ruler.height / 2;
        await drag(page, { x: box.x + 2 * ppb, y }, { x: box.x + 6.2 * ppb, y });
        const loop = await waitFor(page, async () => {
          const s = await command(page, "transport.loopStatus");
          return s.startBeats > 0 && s.endBeats > s.startBeats ? s : null;
        }, "a loop");
        check(near(loop.startBeats, 6, 1e-3) && near(loop.endBeats, 10, 1e-3), `a drag on the ruler loops beats ${loop.startBeats}..${loop.endBeats}`);
        const shown = page.locator('[aria-label="Loop"]').and(page.locator("#loop"));
        await waitFor(page, () => shown.isVisible(), "the loop drawn");
        check(near(Number(await shown.getAttribute("data-start")), 6, 1e-3) && near(Number(await shown.getAttribute("data-end")), 10, 1e-3),
              "the loop is drawn over beats 6..10");
        // Set by other code through the host's function: no push tells the page, which still follows.
        const documents = calls.pushes.veskDocumentChanged || 0;
        await command(page, "transport.toggleLoop");
        await waitFor(page, async () => !(await shown.isVisible()), "the loop hidden once it was turned off from outside the page");
        await command(page, "transport.setLoop", { startBeats: 2, endBeats: 3 });
        await waitFor(page, async () => (await shown.isVisible()) && near(Number(await shown.getAttribute("data-start")), 2, 1e-3) &&
                                        near(Number(await shown.getAttribute("data-end")), 3, 1e-3), "the loop set from outside drawn over beats 2..3");
        check((calls.pushes.veskDocumentChanged || 0) === documents, "a loop turned off and set from outside the page shows with no document push");
        await command(page, "transport.clearLoop");
      }],

      ["duplicate places a copy with the same settings right after the region", async () => {
        await resetA();
        await command(page, "clip.gain", { id: a.id, gainDb: -6 });
        await command(page, "clip.fade", { id: a.id, fadeIn: 0.5, fadeOut: 1 });
        await command(page, "clip.reverse", { id: a.id, reversed: true });
        await waitDocument(page, (x) => clipNamed(x, "take-a").reversed, "the region set up");
        await region(page, "take-a").click();
        await menu(page, "duplicate");
        const d = await waitDocument(page, (x) => {
          const copy = allClips(x).find((c) => c.sourceId === a.sourceId && c.id !== a.id);
          return copy && copy.reversed && copy.fadeOut === 1;
        }, "a copy with the same settings");
        const copy = allClips(d).find((c) => c.sourceId === a.sourceId && c.id !== a.id);
        check(copy.trackId === drums.id && near(copy.start, 8, 1e-6) && near(copy.length, 4, 1e-6) && copy.gainDb === -6 &&
              copy.fadeIn === 0.5 && copy.fadeOut === 1 && copy.reversed === true && copy.offset === a.offset,
              "the copy: " + JSON.stringify({ start: copy.start, length: copy.length, gainDb: copy.gainDb, fadeIn: copy.fadeIn,
                                              fadeOut: copy.fadeOut, reversed: copy.reversed }));
        await waitFor(page, async () => /history point/.test(await lib.toastText(page)), "a note of the history points");
        await command(page, "clip.delete", { id: copy.id });
        await command(page, "clip.gain", { id: a.id, gainDb: 0 });
        await command(page, "clip.fade", { id: a.id, fadeIn: 0, fadeOut: 0 });
        await command(page, "clip.reverse", { id: a.id, reversed: false });
      }],

      ["the parts of a split show the fades of the whole region where they lie over each part", async () => {
        // Silence, so that only the fade lines are drawn in the colour of the fades.
        const hush = lib.writeWav(lib.env.work + "/hush.wav", 44100, new Array(Math.round((4 * 60 * 44100) / bpm)).fill(0));
        let d = await lib.importRegion(page, hush, bass.id, 16);
        const whole = clipNamed(d, "hush");
        await command(page, "clip.fade", { id: whole.id, fadeIn: 2, fadeOut: 1 });
        await command(page, "clip.split", { id: whole.id, at: 17 });
        d = await waitDocument(page, (x) => clipNamed(x, "hush b"), "the second part");
        const first = clipNamed(d, "hush"), second = clipNamed(d, "hush b");
        check(near(second.fadeInBefore, 1, 0.01) && near(first.fadeOutAfter, 3, 0.01), `the parts keep the fades' span (${second.fadeInBefore}, ${first.fadeOutAfter})`);
        await lib.reveal(page, "hush b");
        const ppb = await ppbOf(page);
        // Heights (from the lane's top) of the fade-coloured runs of pixels a beat into a part.
        const fadeRows = (id, beats) => page.evaluate(({ id, beats }) => {
          const box = document.querySelector(`[data-clip-id="${id}"]`);
          const canvas = box && box.closest(".lane").querySelector(".lane-canvas");
          if (!canvas) return null;
          const g = canvas.getContext("2d");
          g.fillStyle = getComputedStyle(document.documentElement).getPropertyValue("--fade").trim();
          const fade = g.fillStyle.match(/[0-9a-f]{2}/g).map((h) => parseInt(h, 16));
          const scale = canvas.width / canvas.getBoundingClientRect().width;
          const x = (box.getBoundingClientRect().left - canvas.getBoundingClientRect().left + beats * Number(document.documentElement.dataset.ppb)) * scale;
          const column = g.getImageData(Math.round(x), 0, 1, canvas.height).data;
          const runs = [];
          let from = -1;
          for (let y = 0; y <= canvas.height; ++y) {
            const near = y < canvas.height && [0, 1, 2].reduce((sum, c) => sum + Math.abs(column[y * 4 + c] - fade[c]), 0) < 40;
            if (near && from < 0) from = y;
            if (!near && from >= 0) { runs.push((from + y - 1) / 2 / scale); from = -1; }
          }
          return runs;
        }, { id, beats });
        // The lines run from the bottom (2 + 80 px) to the top (2 px) of the lane's drawing.
        const at = (gain) => 2 + 80 * (1 - gain);
        const only = (runs, y) => runs && runs.length === 1 && Math.abs(runs[0] - y) <= 4;
        let runs = await waitFor(page, async () => { const r = await fadeRows(second.id, 0.5); return only(r, at(0.75)) ? r : null; },
                                 "the second part's fade-in at three quarters, half a beat in").catch(async () => fadeRows(second.id, 0.5));
        check(only(runs, at(0.75)), `half a beat into the second part its fade-in is at 3/4 (y ${at(0.75)}): ${JSON.stringify(runs)}`);
        runs = await fadeRows(first.id, 0.5);
        check(only(runs, at(0.25)), `half a beat into the first part only its fade-in shows, at 1/4 (y ${at(0.25)}): ${JSON.stringify(runs)}`);
        const handle = await page.locator(`[data-clip-id="${second.id}"] .fade-in`).boundingBox();
        const part = await region(page, "hush b").boundingBox();
        check(Math.abs(handle.x + handle.width / 2 - (part.x + ppb)) <= 2, "the second part's fade-in handle is where its fade ends, a beat in");

        // The inspector gives each part's own share of the fades and says where the rest lies.
        const inspector = page.getByRole("region", { name: "Inspector" });
        const fadeFields = async (name) => {
          await region(page, name).click();
          await waitFor(page, async () => (await inspector.getByRole("textbox", { name: "Region name" }).inputValue()) === name, "the inspector on " + name);
          const value = async (label) => Number(await inspector.getByRole("spinbutton", { name: label, exact: true }).inputValue());
          return { fadeIn: await value("Fade in"), fadeOut: await value("Fade out"), note: await inspector.locator(".fade-span").textContent().catch(() => "") };
        };
        let shown = await fadeFields("hush b");
        check(near(shown.fadeIn, 1, 1e-6) && near(shown.fadeOut, 1, 1e-6) && /fade-in \(2 beats in all\) starts 1 beat before this part/.test(shown.note),
              "the second part shows its own beat of the 2-beat fade-in and where it starts: " + JSON.stringify(shown));
        shown = await fadeFields("hush");
        check(near(shown.fadeIn, 1, 1e-6) && near(shown.fadeOut, 0, 1e-6) && /fade-in \(2 beats in all\) ends 1 beat after this part/.test(shown.note) &&
              /fade-out \(1 beat in all\) lies after this part/.test(shown.note),
              "the first part shows its own beat of the fade-in, no fade-out of its own, and where both go on: " + JSON.stringify(shown));
        await fadeFields("hush b");
        const mark = calls.length;
        await inspector.getByRole("spinbutton", { name: "Fade out", exact: true }).fill("0.5");
        await inspector.getByRole("spinbutton", { name: "Fade out", exact: true }).press("Enter");
        d = await waitDocument(page, (x) => near(clipNamed(x, "hush b").fadeOut, 0.5, 1e-6), "the second part's fade-out set in the inspector");
        const fade = calls.named(mark, "clip.fade");
        check(fade.length === 1 && near(fade[0].args.fadeIn, 1, 1e-6) && near(fade[0].args.fadeOut, 0.5, 1e-6),
              "one clip.fade with the part's own fade-in kept: " + JSON.stringify(fade.map((c) => c.args)));
        check(clipNamed(d, "hush b").fadeInBefore === undefined || clipNamed(d, "hush b").fadeInBefore === 0, "the part's fades are its own after the edit");
        await command(page, "clip.delete", { id: second.id });
        await command(page, "clip.delete", { id: first.id });
        await waitDocument(page, (x) => !allClips(x).some((c) => c.name.startsWith("hush")), "the parts deleted");
        await page.evaluate(() => { document.querySelector("#scroller").scrollLeft = 0; });
      }],

      ["a double click renames; what is typed into the name runs no shortcut", async () => {
        await resetA();
        await region(page, "take-a").dblclick();
        await waitFor(page, () => page.evaluate(() => document.activeElement.tagName === "INPUT" &&
                                                      document.activeElement.getAttribute("aria-label") === "Region name"),
                      "the name field focused");
        const mark = calls.length;
        await page.keyboard.press("Control+A");
        await page.keyboard.type("slide ");
        await page.keyboard.press("Backspace");
        await page.keyboard.press("Enter");
        const d = await waitDocument(page, (x) => allClips(x).some((c) => c.id === a.id && c.name === "slide"), "the renamed region");
        const sent = edits(calls, mark);
        check(sent.length === 1 && sent[0].name === "clip.rename" && allClips(d).length === 2,
              "only clip.rename was sent (" + describe(sent) + ")");
        await command(page, "clip.rename", { id: a.id, name: "take-a" });
        await region(page, "take-a").waitFor();
      }],

      ["Del deletes the selected region, Backspace the selected ones", async () => {
        await resetA();
        await command(page, "file.import", { path: takeA, trackId: keys.id, start: 0 });
        let d = await waitDocument(page, (x) => allClips(x).length === 3, "a third region");
        const extra = allClips(d).find((c) => c.trackId === keys.id);
        await page.locator(`[data-clip-id="${extra.id}"]`).click();
        await page.keyboard.press("Delete");
        d = await waitDocument(page, (x) => !allClips(x).some((c) => c.id === extra.id), "the region deleted");
        check(allClips(d).length === 2, "Del deleted only the selected region");
        await region(page, "take-a").click();
        await region(page, "take-b").click({ modifiers: ["Shift"] });
        const mark = calls.length;
        await page.keyboard.press("Backspace");
        d = await waitDocument(page, (x) => allClips(x).length === 0,
                               (x) => `both regions deleted (left: ${allClips(x).map((c) => c.name)}; sent: ${JSON.stringify(calls.since(mark).map((c) => [c.name, c.args, c.reply, c.sentAt % 100000, c.ms]))})`);
        check(true, "Backspace deleted both selected regions");
        await page.keyboard.press("Control+z");
        await page.keyboard.press("Control+z");
        d = await waitDocument(page, (x) => allClips(x).length === 2, "undo brings them back");
        check(clipNamed(d, "take-a").id === a.id, "Ctrl+Z twice brings both back, with their identifiers");
      }],

      ["the track header's fader, pan, mute and solo", async () => {
        const header = page.getByRole("group", { name: drums.name, exact: true });
        const volume = header.getByRole("slider", { name: "Volume" });
        for (const [at, test, what] of [[0.15, (v) => v < -30, "low"], [0.9, (v) => v > 0, "above 0 dB"]]) {
          const box = await volume.boundingBox();
          const mark = calls.length;
          await page.mouse.click(box.x + at * box.width, box.y + box.height / 2);
          const d = await waitDocument(page, (x) => test(x.tracks[0].volumeDb), "volume " + what);
          const shown = Number(await volume.inputValue());
          check(near(d.tracks[0].volumeDb, shown, 0.051), `the fader set ${what}: ${d.tracks[0].volumeDb} dB, the slider shows ${shown}`);
          const sent = calls.named(mark, "track.set");
          check(sent.length === 1 && sent[0].args.prop === "volumeDb", "one track.set volumeDb per click (" + sent.length + ")");
        }
        const pan = header.getByRole("slider", { name: "Pan" });
        for (const [side, value] of [[-1, -1], [1, 1]]) {
          const box = await pan.boundingBox();
          const y = box.y + box.height / 2;
          const from = box.x + box.width / 2;
          await drag(page, { x: from, y }, { x: from + side * box.width, y });
          const d = await waitDocument(page, (x) => x.tracks[0].pan === value, "pan " + value);
          check(d.tracks[0].pan === value, "the pan dragged to the end reads " + value);
        }
        for (const [name, field] of [["Mute", "mute"], ["Solo", "solo"]]) {
          const button = header.getByRole("button", { name, exact: true });
          for (const want of [true, false]) {
            await button.click();
            await waitDocument(page, (x) => x.tracks[0][field] === want, `${field} ${want}`);
            await waitFor(page, async () => (await button.getAttribute("aria-pressed")) === String(want), "aria-pressed");
            check(true, `${name} sets ${field} ${want} and shows it pressed ${want}`);
          }
        }
      }],

      ["a note drawn and moved in the piano roll", async () => {
        await page.keyboard.press("Home");
        await page.getByRole("button", { name: "Add instrument track", exact: true }).click();
        let d = await waitDocument(page, (x) => x.tracks.length === 5, "the instrument track");
        const kit = d.tracks[4];
        kitId = kit.id;
        check(kit.kind === "instrument" && kit.pads.length === 16, "Add instrument track adds a pad kit track");
        await page.getByRole("group", { name: kit.name, exact: true }).click({ position: { x: 4, y: 4 } });
        await page.getByRole("button", { name: "Add MIDI region", exact: true }).click();
        d = await waitDocument(page, (x) => x.tracks[4].clips.length === 1, "the MIDI region");
        const midi = d.tracks[4].clips[0];
        await region(page, midi.name).click();
        const roll = page.getByRole("region", { name: "Piano roll" });
        await roll.waitFor();
        const grid = roll.locator(".roll-grid");
        const rowHeight = Number(await grid.getAttribute("data-row-height"));
        const ppb = Number(await grid.getAttribute("data-ppb"));
        const gridBox = await grid.boundingBox();
        // A pitch in the middle of what the roll shows.
        const view = await roll.boundingBox();
        const middle = Math.max(gridBox.y, view.y) + (Math.min(gridBox.y + gridBox.height, view.y + view.height) - Math.max(gridBox.y, view.y)) / 2;
        const pitch = 127 - Math.floor((middle - gridBox.y) / rowHeight);
        const rowY = (p) => gridBox.y + (127 - p) * rowHeight + rowHeight / 2;
        await page.mouse.click(gridBox.x + 1.1 * ppb, rowY(pitch));
        d = await waitDocument(page, (x) => x.tracks[4].clips[0].notes.length === 1, "the drawn note");
        let note = d.tracks[4].clips[0].notes[0];
        check(note.pitch === pitch && note.start === 1, `a click drew pitch ${pitch} at beat 1 (${note.pitch} at ${note.start})`);
        const names = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
        const label = `Note ${names[pitch % 12]}${Math.floor(pitch / 12) - 1} `;
        const shown = roll.locator(".note").first();
        await shown.waitFor();
        check((await shown.getAttribute("aria-label")).startsWith(label), `the note is named "${label}..." (${await shown.getAttribute("aria-label")})`);
        // Drawn on the roll's canvas under its element: ink at its middle, none a row above it.
        const ink = await shown.evaluate((node, rowHeight) => {
          const canvas = node.closest(".roll-grid").querySelector(".roll-canvas");
          const c = canvas.getBoundingClientRect(), b = node.getBoundingClientRect();
          const scale = canvas.width / c.width;
          const alpha = (x, y) => canvas.getContext("2d").getImageData(Math.round((x - c.left) * scale), Math.round((y - c.top) * scale), 1, 1).data[3];
          return [alpha(b.left + b.width / 2, b.top + b.height / 2), alpha(b.left + b.width / 2, b.top - rowHeight / 2)];
        }, rowHeight);
        check(ink[0] > 100 && ink[1] === 0, `the note is drawn where its element is (alpha ${ink[0]} there, ${ink[1]} a row above)`);
        // A change of skin draws the notes again in its colours.
        const noteInk = () => shown.evaluate((node) => {
          const canvas = node.closest(".roll-grid").querySelector(".roll-canvas");
          const c = canvas.getBoundingClientRect(), b = node.getBoundingClientRect();
          const scale = canvas.width / c.width;
          const g = canvas.getContext("2d");
          const [r, gr, bl] = g.getImageData(Math.round((b.left + b.width / 2 - c.left) * scale), Math.round((b.top + b.height / 2 - c.top) * scale), 1, 1).data;
          g.fillStyle = getComputedStyle(document.documentElement).getPropertyValue("--note").trim();
          const want = g.fillStyle.match(/[0-9a-f]{2}/g).map((h) => parseInt(h, 16));
          return Math.max(Math.abs(r - want[0]), Math.abs(gr - want[1]), Math.abs(bl - want[2]));
        });
        const skinBefore = await page.evaluate(() => document.documentElement.dataset.skin);
        for (const skin of skinBefore === "light" ? ["dark", "light"] : ["light", "dark"]) {
          await menu(page, "skin", skin);
          await page.waitForTimeout(100);
          const off = await noteInk();
          check(off <= 8, `in the ${skin} skin the note is drawn in that skin's note colour (off by ${off})`);
        }
        // Taken by its body, left of the resize handle at its right end.
        const { box: noteBox } = await centre(shown);
        const p = { x: noteBox.x + 3, y: noteBox.y + noteBox.height / 2 };
        const mark = calls.length;
        await drag(page, p, { x: p.x + ppb, y: p.y - 2 * rowHeight });
        d = await waitDocument(page, (x) => x.tracks[4].clips[0].notes[0].start !== 1, "the moved note (sent: " +
                               JSON.stringify(edits(calls, mark).map((c) => [c.name, c.args])) + ")");
        note = d.tracks[4].clips[0].notes[0];
        check(note.pitch === pitch + 2 && note.start === 2 && d.tracks[4].clips[0].notes.length === 1,
              `the note dragged one beat right and two rows up: pitch ${note.pitch}, beat ${note.start}`);
        const sent = edits(calls, mark);
        check(sent.length === 1 && sent[0].name === "note.update", "one note.update for the drag (" + describe(sent) + ")");
      }],

      ["pads play from the mouse and the keyboard, and light on a hit", async () => {
        const kit = (await getDocument(page)).tracks.find((t) => t.id === kitId);
        await page.getByRole("group", { name: kit.name, exact: true }).click({ position: { x: 4, y: 4 } });
        const pads = page.getByRole("region", { name: "Pads" });
        await pads.waitFor();
        const from = lib.traceMark();
        let mark = calls.length;
        await pads.getByRole("button", { name: "Pad 1", exact: true }).click();
        await waitFor(page, () => calls.named(mark, "pad.trigger").filter((c) => c.reply).length === 2, "two pad.trigger replies");
        const hits = calls.named(mark, "pad.trigger");
        check(hits[0].args.trackId === kit.id && hits[0].args.pad === 0 && hits[0].args.down === true &&
              hits[1].args.pad === 0 && hits[1].args.down === false && hits.every((c) => c.reply.ok === true),
              "a click on Pad 1 sends pad 0 down, then up, and the host answers ok: " + JSON.stringify(hits.map((c) => c.args)));
        check(lib.traceLines(from).filter((l) => l.includes("web-cmd: pad.trigger")).length === 2, "the host ran pad.trigger twice");
        mark = calls.length;
        await page.keyboard.press("q");
        await waitFor(page, () => calls.named(mark, "pad.trigger").length === 2, "pad.trigger from the keyboard");
        check(calls.named(mark, "pad.trigger")[0].args.pad === 4, "Q plays pad 5");
        await page.evaluate((trackId) => window.veskEvent("padHit", { trackId, pad: 5, down: true, velocity: 90 }), kit.id);
        const six = pads.getByRole("button", { name: "Pad 6", exact: true });
        await waitFor(page, async () => /\blit\b/.test(await six.getAttribute("class")), "Pad 6 lit");
        check(true, "a padHit event lights Pad 6");
      }],

      ["a click in an automation lane adds a point", async () => {
        await resetA();
        const header = page.getByRole("group", { name: drums.name, exact: true });
        await header.getByRole("button", { name: "Automation", exact: true }).click();
        const ppb = await ppbOf(page);
        const { box } = await centre(region(page, "take-a"));
        for (const [lane, target, fraction] of [["Volume automation", "volume", 0.25], ["Pan automation", "pan", 0.5]]) {
          const area = page.getByRole("region", { name: lane }).and(page.locator(`[data-track-id="${drums.id}"]`));
          await area.scrollIntoViewIfNeeded();
          const laneBox = await area.boundingBox();
          const mark = calls.length;
          await page.mouse.click(box.x + 2 * ppb, laneBox.y + (1 - fraction) * laneBox.height);
          const d = await waitDocument(page, (x) => x.tracks[0].automation.some((r) => r.target === target && r.points.length),
                                       target + " point");
          const point = d.tracks[0].automation.find((r) => r.target === target).points[0];
          check(point.beat === 6 && Math.abs(point.value - fraction) < 0.1,
                `${lane}: a point at beat ${point.beat}, value ${point.value.toFixed(2)} (expected 6, ${fraction})`);
          check(calls.named(mark, "automation.addPoint").length === 1, "one automation.addPoint");
        }
      }],

      ["the shortcuts the host names work on the page, and not while typing", async () => {
        const shortcuts = [["Space", "transport.play"], ["Space", "transport.play"], ["l", "transport.toggleLoop"],
                           ["l", "transport.toggleLoop"], ["Home", "transport.toStart"], ["Control+t", "track.add"],
                           ["Control+z", "history.undo"], ["Control+Shift+z", "history.redo"], ["Control+z", "history.undo"]];
        await page.locator('[aria-label="Ruler"]').click({ position: { x: 2, y: 2 } });
        for (const [key, name] of shortcuts) {
          const mark = calls.length;
          await page.keyboard.press(key);
          await waitFor(page, () => calls.named(mark, name).some((c) => c.reply), `${key} runs ${name}`);
          check(true, `${key} runs ${name}`);
        }
        const palette = page.locator("#palette");
        await palette.click();
        const mark = calls.length;
        for (const [key] of shortcuts) await page.keyboard.press(key);
        await page.keyboard.press("s");
        await page.keyboard.press("Delete");
        await page.waitForTimeout(500);
        const ran = calls.since(mark).filter((c) => shortcuts.some(([, name]) => name === c.name) || editing.has(c.name));
        check(ran.length === 0, "keys typed into the palette run nothing (" + describe(ran) + ")");
        await page.keyboard.press("Escape");
      }],
    ], page);
    check(errors.length === 0, "no errors in the page (" + errors.join("; ") + ")");
  } finally {
    await close();
  }
}

main().catch((e) => check(false, String(e && e.stack ? e.stack : e))).finally(lib.finish);
