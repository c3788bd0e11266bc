// The running application's page: its own view (WebKitGTK) shows it, then Chromium attaches
// through the ticket URL file, receives the pushes and works the transport, the palette, undo and
// redo, the history and the waveforms as a user does.
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const lib = require("./app-page-lib.cjs");
const { check, command, getDocument, waitDocument, waitFor, region } = lib;

// How much the drawing changes along the left and the right 40% of a region: the spread of the
// mean grey level of its columns, over the band around the middle where the waveform is and the
// name is not. A swelling tone changes from column to column; silence draws much the same column
// throughout (the beat grid shows through).
let shots = 0;
async function inkHalves(page, name) {
  const box = await region(page, name).boundingBox();
  const side = box.width * 0.4;
  const spread = async (x) => {
    const file = path.join(lib.env.work, `region-${++shots}.png`);
    await page.screenshot({ path: file, clip: { x, y: box.y + box.height * 0.3, width: side, height: box.height * 0.6 } });
    if (process.env.VESK_PAGE_SHOTS) fs.copyFileSync(file, path.join(process.env.VESK_PAGE_SHOTS, path.basename(file)));
    return Number(String(execFileSync("convert", [file, "-colorspace", "gray", "-scale", "x1!", "-format",
                                                  "%[fx:standard_deviation]", "info:"])));
  };
  return { left: await spread(box.x + 1), right: await spread(box.x + box.width - 1 - side) };
}

// Colours of the page's frame in the default skin, as Chromium computes them.
function frameColours(page) {
  return page.evaluate(() => {
    const colour = (e) => e && getComputedStyle(e).backgroundColor;
    const header = document.querySelector("header") || document.querySelector("[role=banner]");
    return { skin: document.documentElement.dataset.skin, header: colour(header), body: colour(document.body) };
  });
}

async function main() {
  const url = fs.readFileSync(lib.env.urlFile, "utf8").trim();
  check(/^http:\/\/127\.0\.0\.1:\d+\/__vesk\/enter\?ticket=[0-9a-f]{64}$/.test(url), "the URL file holds a ticket URL");
  check((fs.statSync(lib.env.urlFile).mode & 0o777) === 0o600, "the page URL file is private");
  const trace = lib.traceLines();
  check(trace.some((l) => l.includes("page bridge AVAILABLE on 127.0.0.1:")), "the trace names the page bridge");
  check(trace.some((l) => l.includes("serve /js/main.js")), "the application's own view loaded the page's modules");

  const { page, errors, calls, close } = await lib.launch();
  try {
    await lib.attach(page);
    await waitFor(page, () => (calls.pushes.veskTransport || 0) >= 5, "transport pushes");
    check(true, "veskTransport pushes arrive");
    await waitFor(page, async () => (await page.locator("#connection").innerText()).trim() === "connected", "the connection badge");
    check(true, "the page shows the connection");

    if (lib.env.viewShot) {
      // The view's screenshot was taken before Chromium attached: the frame's colours cover wide
      // bands of it, so the view shows this page and not an empty or old one.
      // The view may still be drawing its first frames: the screen is taken again until then.
      const colours = await frameColours(page);
      const counts = () => ["header", "body"].map((part) => {
        const rgb = lib.parseColour(colours[part]);
        return rgb ? lib.pixelsOfColour(lib.env.viewShot, rgb, 2) : 0;
      });
      let pixels = counts();
      for (let i = 0; i < 20 && !pixels.every((n) => n > 20000); i++) {
        await page.waitForTimeout(500);
        execFileSync("import", ["-window", "root", lib.env.viewShot]);
        pixels = counts();
      }
      check(pixels.every((n) => n > 20000),
            `the application's own view shows the page's header and body colours ${colours.header}, ${colours.body} (${pixels.join(", ")} pixels)`);
      const out = process.env.VESK_PAGE_SHOTS;
      if (out) { fs.mkdirSync(out, { recursive: true }); fs.copyFileSync(lib.env.viewShot, path.join(out, "view.png")); }
    }

    const commands = await page.evaluate(() => window.veskGetCommands());
    check(Array.isArray(commands) && commands.length >= 13 && commands[0].id === "transport.play" &&
          commands[0].label === "Play / Stop" && commands[0].shortcut === "Space", "veskGetCommands lists the commands");
    const names = [];
    for (const name of ["Drums", "Bass", "Keys", "Vox"]) {
      if (await page.getByRole("group", { name, exact: true }).isVisible()) names.push(name);
    }
    check(names.length === 4, "the page shows the four tracks (" + names.join(",") + ")");

    // The transport from its buttons.
    await page.getByRole("button", { name: "Play", exact: true }).click();
    await waitFor(page, () => calls.named(0, "transport.play").some((c) => c.reply && c.reply.ok), "transport.play");
    const playhead = page.locator('[aria-label="Playhead"]');
    await waitFor(page, async () => Number(await playhead.getAttribute("data-beats")) > 0.3, "the playhead moving", 8000);
    check(true, "Play starts the transport and the playhead moves");
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await waitFor(page, async () => {
      const a = await playhead.getAttribute("data-beats");
      await page.waitForTimeout(200);
      return a === (await playhead.getAttribute("data-beats"));
    }, "the playhead stopping");
    check(calls.named(0, "transport.play").length === 2, "Stop stops the transport and the playhead");
    await page.getByRole("button", { name: "Return to start", exact: true }).click();
    await waitFor(page, async () => Number(await playhead.getAttribute("data-beats")) === 0, "the playhead at 0");
    check(true, "Return to start puts the playhead at beat 0");

    const undo = await command(page, "history.undo");
    check(undo.ok === false && undo.error === "nothing to undo", "history.undo at the root: nothing to undo");
    const redo = await command(page, "history.redo");
    check(redo.ok === false && redo.error === "nothing to redo", "history.redo at the root: nothing to redo");

    // The palette: find a command by its words and run it with Enter.
    const palette = page.locator("#palette");
    await palette.click();
    await page.keyboard.type("Add track");
    await page.getByRole("option", { name: "Add track (track.add)" }).waitFor();
    await page.keyboard.press("Enter");
    await waitDocument(page, (d) => d.tracks.length === 5, "the new track");
    await page.getByRole("group", { name: "Track 5", exact: true }).waitFor();
    check(true, "the palette runs track.add and the page shows Track 5");
    const history = page.getByRole("region", { name: "History" }).or(page.getByRole("complementary", { name: "History" })).first();
    await page.getByRole("button", { name: "History", exact: true }).click();
    await history.getByRole("button", { name: "Track added" }).waitFor();
    check((await history.getByRole("button", { name: "Track added" }).getAttribute("aria-current")) === "step",
          "the History panel marks Track added as the current point");

    await page.getByRole("button", { name: "Undo", exact: true }).click();
    await waitDocument(page, (d) => d.tracks.length === 4, "undo");
    await page.getByRole("group", { name: "Track 5", exact: true }).waitFor({ state: "detached" });
    check(true, "Undo takes the track away, on the page too");
    await page.getByRole("button", { name: "Redo", exact: true }).click();
    await waitDocument(page, (d) => d.tracks.length === 5, "redo");
    await page.getByRole("group", { name: "Track 5", exact: true }).waitFor();
    check(true, "Redo brings it back");
    await history.getByRole("button", { name: "Session opened" }).click();
    await waitDocument(page, (d) => d.tracks.length === 4, "history.goTo the root");
    check(calls.named(0, "history.goTo").length === 1, "a click on the first history point goes back to it");

    // A region of a file that swells over its first second and is silent in its second draws its
    // waveform on the left; reversed, it draws it on the right.
    const wav = lib.writeWav(path.join(lib.env.work, "tone-then-silence.wav"), 44100,
                             Array.from({ length: 88200 }, (_, i) => (i < 44100 ? 0.9 * (i / 44100) * Math.sin(i * 0.05) : 0)));
    const doc = await getDocument(page);
    const after = await lib.importRegion(page, wav, doc.tracks[0].id, 0);
    await page.waitForTimeout(500);
    let ink = await inkHalves(page, "tone-then-silence");
    check(ink.left > 4 * ink.right && ink.left > 0.02, `the region draws its sounding first second on the left (${ink.left.toFixed(3)} / ${ink.right.toFixed(3)})`);
    const clip = after.tracks[0].clips.find((c) => c.name === "tone-then-silence");
    const reversed = await command(page, "clip.reverse", { id: clip.id });
    check(reversed.ok === true && reversed.reversed === true, "clip.reverse reverses the region");
    await waitDocument(page, (d) => d.tracks[0].clips.find((c) => c.id === clip.id).reversed, "the reversed region");
    await page.waitForTimeout(500);
    ink = await inkHalves(page, "tone-then-silence");
    check(ink.right > 4 * ink.left && ink.right > 0.02, `the reversed region draws it mirrored, on the right (${ink.left.toFixed(3)} / ${ink.right.toFixed(3)})`);

    // A push whose tracks are as before but for one field deep in a region shows that field; the
    // same document pushed again shows it as it was.
    const pushed = await getDocument(page);
    const changed = JSON.parse(JSON.stringify(pushed));
    const renamed = changed.tracks[0].clips.find((c) => c.id === clip.id);
    renamed.name = "renamed by a push";
    renamed.start = 2;
    await page.evaluate(() => { document.querySelector("#scroller").scrollLeft = 0; });
    await page.evaluate((d) => window.veskDocumentChanged(d), changed);
    const moved = lib.region(page, "renamed by a push");
    await moved.waitFor();
    const startX = async () => (await moved.boundingBox()).x - (await page.locator("#ruler").boundingBox()).x;
    const ppb = await page.evaluate(() => Number(document.documentElement.dataset.ppb));
    check(Math.abs((await startX()) - 2 * ppb) <= 2, "a push that changes one region of a track shows its new name and place");
    await page.evaluate((d) => window.veskDocumentChanged(d), pushed);
    await lib.region(page, "tone-then-silence").waitFor();
    check((await moved.count()) === 0, "the document pushed again shows the region as it was");

    check(errors.length === 0, "no errors in the page (" + errors.join("; ") + ")");
    const peaks = await page.evaluate(async () => (await (await fetch("/__peaks?src=none&c=100")).arrayBuffer()).byteLength);
    check(peaks === 1200, "/__peaks answers with 100 zero buckets for an unknown source");
    const unknown = await page.evaluate(async () => (await fetch("/no-such-file.js")).status);
    check(unknown === 404, "a missing file is not found");
  } finally {
    await close();
  }
}

main().catch((e) => check(false, String(e && e.stack ? e.stack : e))).finally(lib.finish);
