// The running application's page: its own view (WebKitGTK) shows it, then Chromium attaches
// through the ticket URL file, receives the pushes and works the transport, the palette, undo and
// redo, the history and the waveforms as a user does.
"use strict";
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const lib = require("./app-page-lib.cjs");
const { check, command, getDocument, waitDocument, waitFor, region } = lib;

// How much is drawn in the left and right halves of a region: the grey-level spread of each half
// of the band around its middle, where the waveform is and the name is not.
async function inkHalves(page, name) {
  const box = await region(page, name).boundingBox();
  const file = path.join(lib.env.work, "region.png");
  await page.screenshot({ path: file, clip: { x: box.x + 2, y: box.y + box.height * 0.3, width: box.width - 4, height: box.height * 0.6 } });
  const out = String(execFileSync("convert", [file, "-colorspace", "gray", "-crop", "50%x100%", "+repage",
                                              "-format", "%[fx:standard_deviation]\n", "info:"]));
  const [left, right] = out.trim().split("\n").map(Number);
  return { left, right };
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
      const colours = await frameColours(page);
      for (const part of ["header", "body"]) {
        const rgb = lib.parseColour(colours[part]);
        const pixels = rgb ? lib.pixelsOfColour(lib.env.viewShot, rgb, 2) : 0;
        check(pixels > 20000, `the application's own view shows the page's ${part} colour ${colours[part]} (${pixels} pixels)`);
      }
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
    const stoppedAt = await waitFor(page, async () => {
      const a = Number(await playhead.getAttribute("data-beats"));
      await page.waitForTimeout(200);
      const b = Number(await playhead.getAttribute("data-beats"));
      return a === b ? String(b) : null;
    }, "the playhead stopping");
    check(Number(stoppedAt) > 0, "Stop stops it at beat " + stoppedAt);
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

    // A region of a file that sounds in its first second and is silent in its second draws its
    // waveform on the left; reversed, it draws it on the right.
    const wav = lib.writeWav(path.join(lib.env.work, "tone-then-silence.wav"), 44100,
                             Array.from({ length: 88200 }, (_, i) => (i < 44100 ? 0.8 * Math.sin(i * 0.05) : 0)));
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

    const peaks = await page.evaluate(async () => (await (await fetch("/__peaks?src=none&c=100")).arrayBuffer()).byteLength);
    check(peaks === 1200, "/__peaks answers with 100 zero buckets for an unknown source");
    const unknown = await page.evaluate(async () => (await fetch("/no-such-file.js")).status);
    check(unknown === 404, "a missing file is not found");
    check(errors.length === 0, "no errors in the page (" + errors.join("; ") + ")");
  } finally {
    await close();
  }
}

main().catch((e) => check(false, String(e && e.stack ? e.stack : e))).finally(lib.finish);
