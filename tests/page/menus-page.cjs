// The menu actions the host pushes, each pushed as the menu does (window.veskMenu(action, argument))
// on the running application's page and checked in the document or on the page; both skins
// screenshotted and their main texts checked for contrast; error replies shown as toasts.
"use strict";
const fs = require("fs");
const path = require("path");
const lib = require("./app-page-lib.cjs");
const { check, command, menu, getDocument, waitDocument, waitFor, clipNamed, allClips, near, region } = lib;

const shotFolder = process.env.VESK_PAGE_SHOTS || path.join(lib.env.work, "shots");

// A panel or landmark by its accessible name.
const landmark = (page, name) =>
  page.getByRole("region", { name, exact: true }).or(page.getByRole("complementary", { name, exact: true })).first();

// Text elements of the page whose colour is readable against what lies behind them: the worst few,
// with their contrast ratio. Disabled controls and fading notifications are left out.
function lowContrastTexts(page, minimum) {
  return page.evaluate((minimum) => {
    const parse = (text) => {
      const m = /rgba?\(([^)]+)\)/.exec(text || "");
      if (!m) return null;
      const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
    };
    const over = (top, under) => ({
      r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a),
      b: top.b * top.a + under.b * (1 - top.a), a: 1,
    });
    const lum = ({ r, g, b }) => {
      const f = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    // The colour behind an element: its own and its ancestors' backgrounds laid over each other.
    const behind = (element) => {
      const layers = [];
      for (let e = element; e; e = e.parentElement) {
        const bg = parse(getComputedStyle(e).backgroundColor);
        if (bg && bg.a > 0) { layers.push(bg); if (bg.a >= 1) break; }
      }
      let colour = { r: 255, g: 255, b: 255, a: 1 };
      for (const layer of layers.reverse()) colour = over(layer, colour);
      return colour;
    };
    const found = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    const seen = new Set();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const element = node.parentElement;
      if (!element || seen.has(element) || !node.textContent.trim()) continue;
      seen.add(element);
      if (element.closest("#toasts, [disabled], [aria-disabled='true'], script, style, option, [hidden]")) continue;
      const rect = element.getBoundingClientRect();
      if (rect.width < 1 || rect.height < 1 || rect.bottom < 0 || rect.top > innerHeight || rect.right < 0 || rect.left > innerWidth) continue;
      const style = getComputedStyle(element);
      if (style.visibility !== "visible") continue;
      let opacity = 1;
      for (let e = element; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
      if (opacity < 0.3) continue;
      const ground = behind(element);
      const ink = parse(style.color);
      const text = over({ ...ink, a: ink.a * opacity }, ground);
      const [hi, lo] = [lum(text), lum(ground)].sort((x, y) => y - x);
      const ratio = (hi + 0.05) / (lo + 0.05);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const needed = large ? 3 : minimum;
      if (ratio < needed) found.push({ text: node.textContent.trim().slice(0, 30), ratio: Number(ratio.toFixed(2)), needed,
                                       where: element.tagName.toLowerCase() + (element.id ? "#" + element.id : "") +
                                              (element.className && typeof element.className === "string" ? "." + element.className.split(" ")[0] : "") });
    }
    const body = parse(getComputedStyle(document.body).backgroundColor);
    return { found: found.sort((x, y) => x.ratio - y.ratio).slice(0, 8), count: seen.size, body: body ? lum(body) : -1 };
  }, minimum);
}

// What a window of the current size shows wrongly: controls of the header and the toolbars that
// overlap or reach out of the window, texts cut short without an ellipsis, and the page's areas
// laid over each other.
function layoutProblems(page) {
  return page.evaluate(() => {
    const name = (e) => e.getAttribute("aria-label") || e.id || (e.textContent || "").trim().slice(0, 24) || e.tagName.toLowerCase();
    const shown = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility === "visible"; };
    const problems = [];
    const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1;
    const inWindow = (e, r) => { if (r.left < -0.5 || r.right > innerWidth + 0.5 || r.top < -0.5 || r.bottom > innerHeight + 0.5) problems.push("out of the window: " + name(e)); };
    const groups = "#top > *, #toolbar > *, #top .group > *, #toolbar .group > *, #progress > *";
    const controls = [...document.querySelectorAll(groups)].filter((e) => shown(e) && !e.matches(".group, #progress, .spacer, .sep"));
    for (let i = 0; i < controls.length; ++i) {
      const a = controls[i].getBoundingClientRect();
      inWindow(controls[i], a);
      for (let j = i + 1; j < controls.length; ++j) {
        if (controls[i].contains(controls[j]) || controls[j].contains(controls[i])) continue;
        if (overlap(a, controls[j].getBoundingClientRect())) problems.push("overlap: " + name(controls[i]) + " / " + name(controls[j]));
      }
    }
    for (const e of document.querySelectorAll("#top > *, #toolbar > *")) {
      if ((e.textContent || "").trim() && getComputedStyle(e).display !== "none" && e.getBoundingClientRect().width < 12) problems.push("squeezed to nothing: " + name(e));
    }
    const areas = ["#top", "#toolbar", "#arrange", "#side", "#editor", "#console"].map((q) => document.querySelector(q)).filter((e) => e && shown(e));
    for (let i = 0; i < areas.length; ++i) {
      inWindow(areas[i], areas[i].getBoundingClientRect());
      for (let j = i + 1; j < areas.length; ++j) {
        if (overlap(areas[i].getBoundingClientRect(), areas[j].getBoundingClientRect())) problems.push("areas overlap: " + name(areas[i]) + " / " + name(areas[j]));
      }
    }
    for (const e of document.querySelectorAll("#top *, #toolbar *, #side *, .track-header *")) {
      if (!shown(e) || !e.childNodes.length || ![...e.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim())) continue;
      const style = getComputedStyle(e);
      if (style.overflowX === "visible" || style.textOverflow === "ellipsis") continue;
      if (e.scrollWidth > e.clientWidth + 1) problems.push("text cut: " + name(e));
    }
    return [...new Set(problems)];
  });
}

async function main() {
  fs.mkdirSync(shotFolder, { recursive: true });
  const { page, errors, calls, close } = await lib.launch();
  try {
    let doc = await lib.attach(page);
    const bpm = doc.timebase.tempoMap[0].bpm;
    const [drums, bass] = doc.tracks;
    const tone = lib.toneWav("tone", (4 * 60) / bpm);
    const quiet = lib.writeWav(path.join(lib.env.work, "quiet.wav"), 44100, new Array(44100).fill(0));
    const gone = lib.toneWav("gone", 1);
    await lib.importRegion(page, tone, drums.id, 0);
    await lib.importRegion(page, quiet, bass.id, 8);
    doc = await lib.importRegion(page, gone, doc.tracks[2].id, 16);
    const toneId = clipNamed(doc, "tone").id;
    const regionCount = async () => allClips(await getDocument(page)).length;
    const toasts = () => lib.toastText(page);

    await lib.runCases([
      ["panel shows each panel", async () => {
        for (const name of ["history", "inspector", "browser", "health", "assist"]) {
          await menu(page, "panel", name);
          const title = name[0].toUpperCase() + name.slice(1);
          await landmark(page, title).waitFor({ state: "visible" });
          check(true, `panel "${name}" shows the ${title} panel`);
        }
        const guide = await landmark(page, "Assist").innerText();
        check(/Space/.test(guide) && /Del/.test(guide) && /Ctrl\+Z/i.test(guide), "the Assist panel names the shortcuts");
        await menu(page, "panel", "browser");
        const browser = await landmark(page, "Browser").innerText();
        check(browser.includes("tone") && browser.includes("quiet"), "the Browser lists the session's sources");
        await menu(page, "panel", "history");
        const history = landmark(page, "History");
        await history.getByRole("button", { name: "Imported gone" }).waitFor();
        check((await history.getByRole("button", { name: "Imported gone" }).getAttribute("aria-current")) === "step",
              "the History panel marks the last import as the current point");
      }],

      ["toggleConsole shows, then hides the console of commands and replies", async () => {
        const console = landmark(page, "Console");
        const before = await console.isVisible();
        await menu(page, "toggleConsole");
        await waitFor(page, async () => (await console.isVisible()) !== before, "the console toggled");
        if (before) await menu(page, "toggleConsole"); // shown now either way
        await console.waitFor({ state: "visible" });
        await page.getByRole("button", { name: "Loop", exact: true }).click();
        await waitFor(page, async () => (await console.innerText()).includes("transport.toggleLoop"), "the command in the console");
        check(true, "the console lists a command the page sent");
        await page.getByRole("button", { name: "Loop", exact: true }).click();
        await menu(page, "toggleConsole");
        await console.waitFor({ state: "hidden" });
        check(true, "toggleConsole hides it again");
      }],

      ["zoomIn, zoomOut, zoomFit change the horizontal zoom", async () => {
        const width = async () => (await (await lib.reveal(page, "tone")).boundingBox()).width;
        const ppb = () => page.evaluate(() => Number(document.documentElement.dataset.ppb));
        for (const [action, grows] of [["zoomIn", true], ["zoomOut", false]]) {
          const [w0, p0] = [await width(), await ppb()];
          await menu(page, action);
          await waitFor(page, async () => (await ppb()) !== p0, action);
          const [w1, p1] = [await width(), await ppb()];
          check(grows ? p1 > p0 && w1 > w0 : p1 < p0 && w1 < w0, `${action}: ${p0} -> ${p1} pixels per beat, region ${w0.toFixed(0)} -> ${w1.toFixed(0)} px`);
          check(Math.abs(w1 / w0 - p1 / p0) < 0.05, `${action}: the region is redrawn at the new zoom`);
        }
        await menu(page, "zoomIn");
        await menu(page, "zoomIn");
        await menu(page, "zoomFit");
        await page.waitForTimeout(300);
        const scroller = await page.locator("#scroller").boundingBox();
        const last = await region(page, "gone").boundingBox();
        const first = await region(page, "tone").boundingBox();
        const span = last.x + last.width - first.x;
        check(first.x >= scroller.x - 1 && last.x + last.width <= scroller.x + scroller.width + 1 && span > scroller.width / 2,
              `zoomFit shows the whole session in view (regions span ${span.toFixed(0)} of ${scroller.width.toFixed(0)} px)`);
      }],

      ["split, duplicate and delete act on the selected region", async () => {
        await command(page, "transport.seekBeats", { beats: 2 });
        await (await lib.reveal(page, "tone")).click();
        const count = await regionCount();
        await menu(page, "split");
        let d = await waitDocument(page, (x) => clipNamed(x, "tone b"), "the split");
        check(near(clipNamed(d, "tone").length, 2, 0.01) && near(clipNamed(d, "tone b").start, 2, 0.01), "split cuts the region at the playhead");
        await (await lib.reveal(page, "tone b")).click();
        const mark = calls.length;
        const known = new Set(allClips(await getDocument(page)).map((c) => c.id));
        await menu(page, "duplicate");
        d = await waitDocument(page, (x) => allClips(x).length === count + 2 && calls.named(mark, "clip.trim").some((c) => c.reply), "the copy",
                               15000);
        const copy = allClips(d).find((c) => !known.has(c.id));
        check(copy && near(copy.start, 4, 0.01) && near(copy.length, 2, 0.01) && near(copy.offset, clipNamed(d, "tone b").offset),
              "duplicate puts a copy of the second part right after it" + (copy ? ` (${copy.start}, ${copy.length})` : "") +
              " sent: " + JSON.stringify(calls.since(mark).filter((c) => c.name.startsWith("clip.") || c.name === "file.import").map((c) => [c.name, c.args, c.reply])));
        await page.locator(`[data-clip-id="${copy.id}"]`).click();
        await menu(page, "delete");
        d = await waitDocument(page, (x) => !allClips(x).some((c) => c.id === copy.id), "the copy deleted");
        check(allClips(d).length === count + 1, "delete removes the selected region only");
        await command(page, "clip.delete", { id: clipNamed(d, "tone b").id });
        await command(page, "clip.trim", { id: toneId, start: 0, length: 4 });
        await waitDocument(page, (x) => allClips(x).length === count, "the region put back");
      }],

      ["with nothing selected, split, duplicate and delete say so and change nothing", async () => {
        await page.keyboard.press("Escape");
        await page.locator(`.lane[data-track-id="${doc.tracks[3].id}"]`).click({ position: { x: 5, y: 5 } });
        const revision = (await getDocument(page)).revision;
        for (const action of ["split", "duplicate", "delete"]) {
          await menu(page, action);
          const said = await waitFor(page, async () => (await toasts()).split("\n").find((t) => t.toLowerCase().includes(action)),
                                     "a message about " + action);
          check(true, `${action} with no selection says: ${said}`);
        }
        check((await getDocument(page)).revision === revision, "the document did not change");
      }],

      ["record with no armed track says how to arm one", async () => {
        await menu(page, "record");
        await waitFor(page, async () => /arm/i.test(await toasts()), "a message about arming");
        check(true, "record tells the user to arm a track: " + (await toasts()).split("\n").find((t) => /arm/i.test(t)));
      }],

      ["health runs the health check and shows its findings", async () => {
        fs.rmSync(gone);
        const mark = calls.length;
        await menu(page, "health");
        const panel = landmark(page, "Health");
        await panel.waitFor({ state: "visible" });
        await waitFor(page, () => calls.named(mark, "project.health").some((c) => c.reply), "the health check's reply");
        const report = calls.named(mark, "project.health")[0].reply;
        check(report.findings.length > 0, "the missing file is a finding (" + report.findings.length + ")");
        await waitFor(page, async () => { const t = await panel.innerText(); return report.findings.every((f) => t.includes(f.what)); },
                      "the findings in the panel");
        check(true, "the Health panel shows every finding");
      }],

      ["palette focuses the command palette", async () => {
        await page.locator("body").click({ position: { x: 2, y: 2 } }).catch(() => {});
        await menu(page, "palette");
        await waitFor(page, () => page.evaluate(() => document.activeElement && document.activeElement.id === "palette"), "focus");
        const named = await page.evaluate(() => document.activeElement.getAttribute("aria-label") || "");
        check(/command palette/i.test(named) || (await page.getByRole("combobox", { name: "Command palette" }).or(page.getByRole("searchbox", { name: "Command palette" })).count()) > 0,
              "the focused element is the command palette");
        await page.keyboard.press("Escape");
      }],

      ["an error reply shows its text as a toast", async () => {
        await (await lib.reveal(page, "quiet")).click();
        await menu(page, "panel", "inspector");
        const mark = calls.length;
        await landmark(page, "Inspector").getByRole("button", { name: "Normalize", exact: true }).click();
        await waitFor(page, () => calls.named(mark, "clip.normalize").some((c) => c.reply), "the reply");
        const reply = calls.named(mark, "clip.normalize")[0].reply;
        check(reply.ok === false, "normalising a silent region fails: " + reply.error);
        await waitFor(page, async () => (await toasts()).includes(reply.error), "the error toast");
        check(true, "the error text is in the Notifications");
      }],

      ["unknown actions and odd pushes do not break the page", async () => {
        const n = errors.length;
        await menu(page, "noSuchAction", "x");
        await page.evaluate(() => { window.veskEvent("toast", "Output moved to Test Device"); window.veskEvent("audioDevice", 'Test "Device"'); window.veskEvent("midiDevices", 3); });
        await waitFor(page, async () => (await toasts()).includes("Output moved to Test Device"), "the toast event");
        const status = page.getByRole("status", { name: "Status" });
        await waitFor(page, async () => { const t = await status.innerText(); return t.includes('Test "Device"') && /MIDI inputs: 3/.test(t); }, "the status line");
        check(true, "toast, audioDevice and midiDevices events are shown");
        await page.evaluate(() => { window.veskEvent("progress", { id: "t1", label: "Reading peaks of song.opus", fraction: null }); });
        const bar = page.getByRole("progressbar", { name: "Reading peaks of song.opus" });
        await waitFor(page, async () => (await bar.count()) === 1, "the progress bar");
        await page.evaluate(() => { window.veskEvent("progress", { id: "t1", label: "Reading peaks of song.opus", fraction: 0.5 }); });
        check((await bar.getAttribute("aria-valuenow")) === "50", "the progress bar shows the fraction");
        await page.evaluate(() => { window.veskEvent("progress", { id: "t1", done: true }); });
        await waitFor(page, async () => (await bar.count()) === 0, "the progress bar to go");
        check(true, "a progress event shows a bar named by its label until it is done");
        await page.evaluate(() => { window.veskDropHint(true); });
        check(/drop-target/.test(await page.locator("#arrange").getAttribute("class")), "a drop hint highlights the arrange area");
        await page.evaluate(() => { window.veskDropHint(false); });
        check(errors.length === n, "no page errors (" + errors.slice(n).join("; ") + ")");
      }],

      ["both skins are complete and their main texts readable", async () => {
        await menu(page, "panel", "inspector");
        await (await lib.reveal(page, "tone")).click();
        const results = {};
        for (const skin of ["light", "dark"]) {
          await menu(page, "skin", skin);
          await waitFor(page, () => page.evaluate((s) => document.documentElement.dataset.skin === s, skin), "skin " + skin);
          await page.waitForTimeout(400); // transitions settle
          const file = path.join(shotFolder, `skin-${skin}.png`);
          await page.screenshot({ path: file });
          const result = await lowContrastTexts(page, 4.5);
          results[skin] = result;
          check(result.count > 20, `${skin}: ${result.count} texts looked at`);
          check(result.found.length === 0, `${skin}: every text reaches its contrast (${JSON.stringify(result.found)})`);
        }
        check(results.light.body > 0.6 && results.dark.body < 0.1,
              `the light skin is light and the dark one dark (background luminance ${results.light.body.toFixed(2)}, ${results.dark.body.toFixed(2)})`);
        console.log("   screenshots: " + shotFolder);
      }],

      ["a small and a large window in both skins show everything whole, a task's progress bar included", async () => {
        await (await lib.reveal(page, "tone")).click();
        await page.evaluate(() => window.veskEvent("progress", { id: "shots", label: "Building the peaks of a long recording name.wav", fraction: 0.4 }));
        for (const [width, height] of [[960, 600], [1440, 900]]) {
          await page.setViewportSize({ width, height });
          for (const skin of ["light", "dark"]) {
            await menu(page, "skin", skin);
            await page.waitForTimeout(400);
            await page.screenshot({ path: path.join(shotFolder, `window-${width}x${height}-${skin}.png`) });
            const problems = await layoutProblems(page);
            check(problems.length === 0, `${width} x ${height}, ${skin}: nothing overlaps or is cut off (${JSON.stringify(problems)})`);
            const low = await lowContrastTexts(page, 4.5);
            check(low.found.length === 0, `${width} x ${height}, ${skin}: every text reaches its contrast (${JSON.stringify(low.found)})`);
          }
        }
        await page.evaluate(() => window.veskEvent("progress", { id: "shots", done: true }));
        await page.setViewportSize({ width: 1280, height: 800 });
      }],
    ], page);
    check(errors.length === 0, "no errors in the page (" + errors.join("; ") + ")");
  } finally {
    await close();
  }
}

main().catch((e) => check(false, String(e && e.stack ? e.stack : e))).finally(lib.finish);
