// Side panels (history tree, browser, health, assist), the console and the command palette.
import { state, subscribe, publish } from "./state.js";
import { el, byId, setText, setAttr, arr, str, num, bool, isObject, fileName } from "./util.js";
import * as bridge from "./bridge.js";
import * as arrange from "./arrange.js";
import { contextArgs } from "./actions.js";
import { toast } from "./ui.js";

const names = ["inspector", "history", "browser", "health", "assist"];

export function init() {
  for (const b of document.querySelectorAll("#panelTabs [data-panel]")) b.addEventListener("click", () => show(b.dataset.panel));
  byId("consoleButton").addEventListener("click", toggleConsole);
  byId("consoleClear").addEventListener("click", () => byId("consoleLog").replaceChildren());
  bridge.on("sent", logCommand);
  subscribe("document", () => {
    refreshHistory();
    if (state.panel === "browser") drawBrowser();
  });
  initPalette();
  drawAssist();
  drawHealth(null);
}

export function show(name) {
  if (!names.includes(name)) return;
  state.panel = name;
  for (const n of names) byId(n).hidden = n !== name;
  for (const b of document.querySelectorAll("#panelTabs [data-panel]")) setAttr(b, "aria-pressed", String(b.dataset.panel === name));
  byId("side").hidden = false;
  if (name === "history") refreshHistory();
  if (name === "browser") drawBrowser();
  if (name === "assist") drawAssist();
  publish("panel", name);
}

export function toggleConsole() {
  const c = byId("console");
  c.hidden = !c.hidden;
  setAttr(byId("consoleButton"), "aria-pressed", String(!c.hidden));
  arrange.requestRender(true);
}

export function focusPalette() {
  const p = byId("palette");
  p.focus();
  p.select();
  openPalette();
}

// ---- console

function logCommand(name, args, reply) {
  const log = byId("consoleLog");
  if (!log || name === "transport.loopStatus" || name === "history.tree") return;
  let argText = "";
  let replyText = "";
  try {
    argText = args === undefined ? "" : JSON.stringify(args);
    replyText = JSON.stringify(reply);
  } catch (e) {
    replyText = String(reply);
  }
  if (replyText.length > 600) replyText = replyText.slice(0, 600) + " ...";
  const ok = isObject(reply) && reply.ok !== false;
  log.append(el("li", { class: "console-entry " + (ok ? "ok" : "failed") }, el("code", { class: "sent" }, "\u2192 " + name + " " + argText), el("code", { class: "reply" }, "\u2190 " + replyText)));
  while (log.children.length > 300) log.firstElementChild.remove();
  log.scrollTop = log.scrollHeight;
}

// ---- history tree

let historyQueued = false;
let historySig = "";
export function refreshHistory() {
  if (historyQueued) return;
  historyQueued = true;
  setTimeout(async () => {
    historyQueued = false;
    const tree = await bridge.command("history.tree", {}, { quiet: true });
    if (!isObject(tree)) return;
    state.history = tree;
    byId("undo").disabled = tree.canUndo === false;
    byId("redo").disabled = tree.canRedo === false;
    if (byId("history").hidden) historySig = ""; // drawn when the panel is shown
    else drawHistory(tree);
  }, 30);
}

// Lays the tree out in columns: a point continues its parent's column when it is the parent's first
// child; every later child starts a branch in the nearest free column to the right. Rows follow the
// order of the points, so a straight history is one column however long it is.
export function layoutHistory(entries) {
  const rowOf = new Map(entries.map((e, i) => [e.id, i]));
  const firstChild = new Map();
  for (const e of entries) if (!firstChild.has(e.parent)) firstChild.set(e.parent, e.id);
  const column = new Map();
  const spans = []; // column -> list of [fromRow, toRow] already used
  const free = (c, from, to) => !(spans[c] || []).some(([a, b]) => a <= to && from <= b);
  entries.forEach((e, row) => {
    if (column.has(e.id)) return;
    const chain = [e];
    for (let next = firstChild.get(e.id); next !== undefined && rowOf.has(next); next = firstChild.get(next)) chain.push(entries[rowOf.get(next)]);
    const from = rowOf.has(e.parent) ? rowOf.get(e.parent) : row;
    const to = chain.reduce((m, x) => Math.max(m, rowOf.get(x.id)), row);
    let c = rowOf.has(e.parent) ? column.get(e.parent) + 1 : 0;
    while (!free(c, from + 1, to)) c++;
    (spans[c] = spans[c] || []).push([from + 1, to]);
    for (const x of chain) column.set(x.id, c);
  });
  return column;
}

function drawHistory(tree) {
  const panel = byId("history");
  const entries = arr(tree.entries).filter((e) => isObject(e) && typeof e.id === "number").map((e) => ({
    id: e.id, parent: num(e.parent, -1), label: str(e.label, "(no label)"), current: bool(e.current), onPath: bool(e.onPath) }));
  const sig = entries.map((e) => e.id + ":" + e.parent + ":" + e.current + ":" + e.label).join("|");
  if (sig === historySig && panel.querySelector(".hist-list")) return;
  historySig = sig;
  const column = layoutHistory(entries);
  const rowOf = new Map(entries.map((e, i) => [e.id, i]));
  const RH = 24, CW = 14;
  const columns = entries.reduce((m, e) => Math.max(m, column.get(e.id) + 1), 1);
  const gutter = Math.min(columns, 12) * CW + 8;
  const list = el("ol", { class: "hist-list" });
  list.style.setProperty("--gutter", gutter + "px");
  const svgNS = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(svgNS, "svg");
  svg.setAttribute("class", "hist-lines");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("width", String(gutter));
  svg.setAttribute("height", String(entries.length * RH));
  const cx = (c) => 8 + Math.min(c, 11) * CW;
  for (const e of entries) {
    const r = rowOf.get(e.id), c = column.get(e.id);
    if (rowOf.has(e.parent)) {
      const pr = rowOf.get(e.parent), pc = column.get(e.parent);
      const path = document.createElementNS(svgNS, "path");
      path.setAttribute("d", "M" + cx(pc) + " " + (pr * RH + RH / 2) + " C" + cx(pc) + " " + (r * RH) + " " + cx(c) + " " + (pr * RH + RH) + " " + cx(c) + " " + (r * RH + RH / 2));
      path.setAttribute("class", e.onPath ? "on" : "");
      svg.append(path);
    }
    const dot = document.createElementNS(svgNS, "circle");
    dot.setAttribute("cx", String(cx(c)));
    dot.setAttribute("cy", String(r * RH + RH / 2));
    dot.setAttribute("r", e.current ? "5" : "3.5");
    dot.setAttribute("class", e.current ? "current" : e.onPath ? "on" : "");
    svg.append(dot);
  }
  for (const e of entries) {
    const b = el("button", { type: "button", class: "hist-item" + (e.current ? " current" : e.onPath ? " on-path" : ""), "data-id": String(e.id),
      title: "#" + e.id + " " + e.label }, e.label);
    if (e.current) b.setAttribute("aria-current", "step");
    else if (e.onPath) b.setAttribute("aria-current", "true");
    b.addEventListener("click", async () => {
      await bridge.command("history.goTo", { id: e.id });
      refreshHistory();
    });
    list.append(el("li", { style: "height:" + RH + "px" }, b));
  }
  const wrap = el("div", { class: "hist-wrap" }, svg, list);
  panel.replaceChildren(el("h2", {}, "History"),
    el("p", { class: "hint" }, entries.length + " points; the current path is marked. Click a point to go back to it; branches sit side by side."), wrap);
  const current = panel.querySelector(".hist-item.current");
  if (current && !panel.hidden) current.scrollIntoView({ block: "nearest" });
}

// ---- browser

let sourcesBefore = null;
export function onDropHint(dragging) {
  const on = dragging === true;
  byId("arrange").classList.toggle("drop-target", on);
  if (on) sourcesBefore = new Set(state.doc.sources.map((s) => s.id));
  else if (sourcesBefore) {
    const before = sourcesBefore;
    sourcesBefore = null;
    setTimeout(async () => {
      const doc = await bridge.getDocument();
      for (const s of arr(doc && doc.sources)) {
        if (isObject(s) && typeof s.id === "string" && !before.has(s.id) && !state.droppedSources.some((d) => d.id === s.id))
          state.droppedSources.push({ id: s.id, path: str(s.path) });
      }
      drawBrowser();
    }, 400);
  }
}

function secondsText(s) {
  const m = Math.floor(s / 60);
  return m + ":" + (s - m * 60).toFixed(1).padStart(4, "0");
}

function drawBrowser() {
  const panel = byId("browser");
  const list = el("ul", { class: "sources" });
  for (const s of state.doc.sources) {
    const item = el("li", { class: "source", role: "listitem", "data-source-id": s.id, title: s.path + "\nDrag onto a track to place it" },
      el("span", { class: "source-name" }, s.name),
      el("span", { class: "readout" }, secondsText(s.seconds) + " \u00b7 " + Math.round(s.sampleRate) + " Hz \u00b7 " + (s.channels === 1 ? "mono" : s.channels === 2 ? "stereo" : s.channels + " ch")));
    item.addEventListener("pointerdown", (e) => dragSource(e, s, item));
    list.append(item);
  }
  if (!state.doc.sources.length) list.append(el("li", { class: "hint" }, "No audio in the session yet. Drop audio files on the window to import them."));
  const dropped = el("ul", { class: "dropped" });
  for (const d of state.droppedSources) dropped.append(el("li", { title: d.path }, fileName(d.path) || d.id));
  if (!state.droppedSources.length) dropped.append(el("li", { class: "hint" }, "None yet."));
  panel.replaceChildren(el("h2", {}, "Browser"), el("h3", {}, "Session sources"), list, el("h3", {}, "Dropped files"), dropped);
}

// Pointer drag of a source onto a lane: imports it there at the (snapped) beat.
function dragSource(e, source, item) {
  if (e.button !== 0) return;
  e.preventDefault();
  const ghost = el("div", { class: "drag-ghost", "aria-hidden": "true" }, source.name);
  document.body.append(ghost);
  item.setPointerCapture(e.pointerId);
  const place = (m) => {
    ghost.style.transform = "translate(" + (m.clientX + 12) + "px," + (m.clientY + 8) + "px)";
    const hit = arrange.hitTest(m.clientX, m.clientY);
    ghost.classList.toggle("over", !!hit);
  };
  place(e);
  const up = async (u) => {
    item.removeEventListener("pointermove", place);
    item.removeEventListener("pointerup", up);
    item.removeEventListener("pointercancel", up);
    ghost.remove();
    if (u.type === "pointercancel") return;
    const hit = arrange.hitTest(u.clientX, u.clientY);
    if (!hit) return;
    const { snapBeat } = await import("./timeline.js");
    await bridge.command("file.import", { path: source.path, trackId: hit.trackId, start: snapBeat(hit.beat, u.altKey) });
  };
  item.addEventListener("pointermove", place);
  item.addEventListener("pointerup", up);
  item.addEventListener("pointercancel", up);
}

// ---- health

export async function runHealth() {
  const panel = byId("health");
  setText(panel.querySelector(".health-state") || panel, "Checking ...");
  const reply = await bridge.command("project.health", {}, { quiet: true });
  drawHealth(reply);
}

function drawHealth(reply) {
  const panel = byId("health");
  const run = el("button", { type: "button" }, "Run health check");
  run.addEventListener("click", runHealth);
  const body = [el("h2", {}, "Health"), el("div", { class: "row" }, run)];
  if (isObject(reply)) {
    const findings = arr(reply.findings).filter(isObject);
    body.push(el("p", { class: "health-state readout" }, "Checked " + num(reply.checked) + " source" + (num(reply.checked) === 1 ? "" : "s") + ": " +
      (findings.length ? findings.length + " finding" + (findings.length === 1 ? "" : "s") : "no problems found")));
    const list = el("ul", { class: "findings" });
    for (const f of findings) {
      const severity = str(f.severity, "info");
      list.append(el("li", { class: "finding " + severity }, el("span", { class: "severity" }, severity), el("strong", {}, str(f.what)), el("span", {}, str(f.detail))));
    }
    body.push(list);
  } else body.push(el("p", { class: "health-state hint" }, "Checks the session for missing files, silent or muted tracks and other problems."));
  panel.replaceChildren(...body);
}

// ---- assist

function drawAssist() {
  const shortcuts = state.commands.filter((c) => isObject(c) && str(c.shortcut));
  const items = [
    ["Play, stop, record", "The buttons at the top; Record records on tracks whose Arm is on."],
    ["Ruler", "Click to move the playhead; drag to set a loop (Loop switches it on and off)."],
    ["Regions", "Click selects (Shift adds), drag moves (also onto another track), drag an edge to trim, the small corner squares set fades, double click renames. Hold Alt to move off the grid."],
    ["Tracks", "Mute, Solo, Arm, Volume and Pan sit in each track header; Auto shows its volume and pan automation lanes, where a click adds a point."],
    ["MIDI", "Select a MIDI region to edit its notes in the piano roll below; an instrument track's pads play from the pad grid."],
    ["Panels", "Inspector shows the selection's properties, History every point of the session (branches too), Browser the audio in the session."],
    ["Palette", "Type in the command palette to run any command on the selection."],
  ];
  const panel = byId("assist");
  panel.replaceChildren(el("h2", {}, "Assist"), el("dl", { class: "guide" }, ...items.flatMap(([t, d]) => [el("dt", {}, t), el("dd", {}, d)])),
    el("h3", {}, "Shortcuts"), el("ul", { class: "shortcuts" }, ...shortcuts.map((c) => el("li", {}, el("kbd", {}, str(c.shortcut)), " " + str(c.label)))),
    el("p", { class: "hint" }, "Shortcuts do nothing while a text field has the focus."));
}

// ---- palette

let matches = [];
let active = 0;
function initPalette() {
  const input = byId("palette");
  const list = byId("paletteList");
  input.addEventListener("input", () => {
    active = 0;
    openPalette();
  });
  input.addEventListener("focus", openPalette);
  input.addEventListener("blur", () => setTimeout(closePalette, 150));
  input.addEventListener("keydown", (e) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      active = Math.max(0, Math.min(matches.length - 1, active + (e.key === "ArrowDown" ? 1 : -1)));
      drawPalette();
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (matches[active]) runFromPalette(matches[active]);
    } else if (e.key === "Escape") {
      closePalette();
      input.blur();
    }
  });
  list.addEventListener("pointerdown", (e) => {
    const li = e.target.closest("li[data-id]");
    if (!li) return;
    e.preventDefault();
    const c = matches.find((m) => m.id === li.dataset.id);
    if (c) runFromPalette(c);
  });
}

function openPalette() {
  const input = byId("palette");
  const filter = input.value.trim().toLowerCase();
  matches = state.commands.filter((c) => isObject(c) && typeof c.id === "string" && (!filter || (c.id + " " + str(c.label)).toLowerCase().includes(filter))).slice(0, 40);
  drawPalette();
  byId("paletteList").hidden = false;
  setAttr(input, "aria-expanded", "true");
}

function closePalette() {
  byId("paletteList").hidden = true;
  setAttr(byId("palette"), "aria-expanded", "false");
}

function drawPalette() {
  const list = byId("paletteList");
  list.replaceChildren(...matches.map((c, i) => el("li", { role: "option", id: "pal-" + i, "data-id": c.id, "aria-selected": String(i === active) },
    el("span", {}, str(c.label) + " (" + c.id + ")"), el("kbd", {}, str(c.shortcut)))));
  setAttr(byId("palette"), "aria-activedescendant", matches.length ? "pal-" + active : "");
}

async function runFromPalette(c) {
  closePalette();
  const input = byId("palette");
  input.value = "";
  input.blur();
  const reply = await bridge.command(c.id, contextArgs(c.id));
  if (reply.ok && str(reply.message)) toast(str(reply.message));
}
