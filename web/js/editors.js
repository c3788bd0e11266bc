// Note editor (piano roll) for the selected MIDI region and the pad grid for a sampler track.
import { state, focusClip, selectedTrack, subscribe } from "./state.js";
import { el, byId, setText, setAttr, clamp, pitchName, round, num, isObject, str } from "./util.js";
import * as bridge from "./bridge.js";
import { notesInSpan, pitchRange } from "./notes.js";

const ROW = 12; // pixels per pitch
const KEYS_W = 44; // the keyboard column left of the grid
const KEYS = ["1", "2", "3", "4", "Q", "W", "E", "R", "A", "S", "D", "F", "Z", "X", "C", "V"];
let roll = null; // { clipId, grid, body, notesBox, ... }
let pads = null;
let ppb = 48;
let grid = 0.25;

export function init() {
  subscribe("selection", refresh);
  subscribe("document", refresh);
  subscribe("skin", () => drawNotes()); // the canvas holds the old skin's colours
}

function refresh() {
  const clip = focusClip();
  const midi = clip && clip.isMidi ? clip : null;
  const track = clip ? state.doc.trackById.get(clip.trackId) : selectedTrack();
  const kit = track && track.kind === "instrument" && track.instrument !== "synth" && track.pads.length ? track : null;
  byId("editor").hidden = !midi && !kit; // first: the roll reads its size when it is built
  showRoll(midi);
  showPads(kit);
}

// ---- piano roll

function showRoll(clip) {
  const box = byId("pianoroll");
  if (!clip) {
    box.hidden = true;
    box.replaceChildren();
    roll = null;
    return;
  }
  box.hidden = false;
  if (!roll || roll.clipId !== clip.id) buildRoll(box, clip);
  roll.clip = clip;
  const width = (clip.length + 4) * ppb;
  roll.gridBox.style.width = width + "px";
  setText(roll.title, "Piano roll: " + (clip.name || "MIDI region") + " (" + clip.notes.length + " notes)");
  drawNotes();
  updateVelocity();
}

function buildRoll(box, clip) {
  const title = el("h2", {});
  const gridSelect = el("select", { "aria-label": "Note grid" },
    ...[["1", "1 beat"], ["0.5", "1/2"], ["0.25", "1/4"], ["0.125", "1/8"]].map(([v, t]) => el("option", { value: v, selected: parseFloat(v) === grid }, t)));
  gridSelect.addEventListener("change", () => (grid = parseFloat(gridSelect.value) || 0.25));
  const velocity = el("input", { type: "range", min: "1", max: "127", step: "1", value: "100", "aria-label": "Velocity", disabled: true });
  const velText = el("span", { class: "value" }, "");
  velocity.addEventListener("input", () => (velText.textContent = velocity.value));
  velocity.addEventListener("change", () => {
    const n = selectedNoteOf();
    if (n) bridge.command("note.update", { clipId: roll.clipId, index: n.index, velocity: parseInt(velocity.value, 10) });
  });
  const del = el("button", { type: "button", disabled: true }, "Delete note");
  del.addEventListener("click", () => deleteSelected());
  const zoomIn = el("button", { type: "button", "aria-label": "Piano roll zoom in" }, "+");
  const zoomOut = el("button", { type: "button", "aria-label": "Piano roll zoom out" }, "\u2212");
  zoomIn.addEventListener("click", () => setPpb(ppb * 1.5));
  zoomOut.addEventListener("click", () => setPpb(ppb / 1.5));
  const head = el("div", { class: "editor-head" }, title, el("label", { class: "field inline" }, el("span", {}, "Grid"), gridSelect),
    el("label", { class: "field inline" }, el("span", {}, "Velocity"), velocity, velText), del, zoomOut, zoomIn,
    el("span", { class: "hint" }, "Click to draw, drag to move, drag the right edge to resize, Del deletes."));
  const keys = el("div", { class: "roll-keys", "aria-hidden": "true" });
  for (let p = 127; p >= 0; --p) {
    const black = [1, 3, 6, 8, 10].includes(p % 12);
    keys.append(el("div", { class: "key" + (black ? " black" : "") + (p % 12 === 0 ? " c" : "") }, p % 12 === 0 ? pitchName(p) : ""));
  }
  const gridBox = el("div", { class: "roll-grid", "data-row-height": String(ROW), "data-ppb": String(ppb) });
  gridBox.style.height = 128 * ROW + "px";
  gridBox.style.setProperty("--ppb", ppb + "px");
  const notesBox = el("div", { class: "roll-notes" });
  const canvas = el("canvas", { class: "roll-canvas", "aria-hidden": "true" });
  gridBox.append(canvas, notesBox);
  const scroll = el("div", { class: "roll-scroll", tabindex: "-1" }, keys, gridBox);
  box.replaceChildren(head, scroll);
  listenToNotes(notesBox);
  roll = { clipId: clip.id, clip, title, velocity, velText, del, gridBox, notesBox, canvas, scroll, nodes: new Map(), pool: [],
    view: { left: 0, top: 0, width: 0, height: 0 }, queued: false };
  const shown = roll;
  // The view's position and size come from its events, so drawing reads no layout.
  scroll.addEventListener("scroll", () => {
    shown.view.left = scroll.scrollLeft;
    shown.view.top = scroll.scrollTop;
    if (shown.queued) return;
    shown.queued = true;
    requestAnimationFrame(() => {
      shown.queued = false;
      if (roll === shown) drawNotes();
    });
  }, { passive: true });
  new ResizeObserver(() => {
    shown.view.width = scroll.clientWidth;
    shown.view.height = scroll.clientHeight;
    if (roll === shown) drawNotes();
  }).observe(scroll);
  gridBox.addEventListener("pointerdown", drawStart);
  // Scrolled to the notes at once (one layout here), so that the first drawing shows them.
  const { lo, hi } = pitchRange(clip);
  const centre = clip.notes.length ? (lo + hi) / 2 : 60;
  shown.view.width = scroll.clientWidth;
  shown.view.height = scroll.clientHeight;
  scroll.scrollTop = Math.max(0, (127 - centre) * ROW - shown.view.height / 2);
  shown.view.top = scroll.scrollTop;
}

function setPpb(v) {
  ppb = clamp(v, 8, 400);
  if (!roll) return;
  roll.gridBox.dataset.ppb = String(ppb);
  roll.gridBox.style.setProperty("--ppb", ppb + "px");
  roll.gridBox.style.width = (roll.clip.length + 4) * ppb + "px";
  drawNotes();
}

const yOf = (pitch) => (127 - pitch) * ROW;
const noteLabel = (n) => "Note " + pitchName(n.pitch) + " at beat " + round(n.start, 3) + " length " + round(n.length, 3) + " velocity " + n.velocity;

function setStyle(node, name, value) {
  if (node.style.getPropertyValue(name) !== value) node.style.setProperty(name, value);
}

// Only the notes in the scrolled view get elements, so a region of many thousands stays light.
// Elements of notes that left the view wait in a pool for the next ones, and a note's element
// is written to only when the note, the zoom or the selection changed.
function drawNotes() {
  if (!roll) return;
  const clip = roll.clip;
  const v = roll.view;
  const fromBeat = (v.left - 60) / ppb - 1, toBeat = (v.left + v.width) / ppb + 1;
  const topPitch = 127 - Math.floor(v.top / ROW) + 1, bottomPitch = 127 - Math.ceil((v.top + v.height) / ROW) - 1;
  const seen = new Set();
  const fresh = [];
  const paint = canvasFor(v);
  for (const n of notesInSpan(clip, fromBeat, toBeat)) {
    if (n.pitch > topPitch || n.pitch < bottomPitch) continue;
    paint(n);
    if (seen.size > 3000) continue;
    seen.add(n.index);
    const node = roll.nodes.get(n.index);
    if (node) placeNote(node, n);
    else fresh.push(n);
  }
  for (const [key, node] of roll.nodes) {
    if (seen.has(key)) continue;
    if (node === document.activeElement && clip.notes.some((n) => n.index === key)) continue; // scrolled away, still there
    roll.nodes.delete(key);
    node.remove();
    if (roll.pool.length < 512) roll.pool.push(node);
  }
  const added = [];
  for (const n of fresh) {
    const node = roll.pool.pop() || noteNode();
    node.note = null;
    roll.nodes.set(n.index, node);
    placeNote(node, n);
    added.push(node);
  }
  if (added.length) roll.notesBox.append(...added);
}

// The notes are drawn on a canvas the size of the view; their elements above it paint nothing
// (but the selection's outline and a note being dragged) and are there to be focused and taken.
let noteColours = { skin: "" };
function canvasFor(v) {
  const skin = document.documentElement.dataset.skin || "";
  if (noteColours.skin !== skin) {
    const style = getComputedStyle(document.documentElement);
    const get = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
    noteColours = { skin, fill: get("--note", "#c90"), edge: "rgba(0,0,0,0.3)", beat: get("--grid-bar", "#555"), row: get("--grid", "#333") };
  }
  const canvas = roll.canvas;
  const x0 = Math.max(0, v.left - KEYS_W), y0 = v.top, w = Math.max(1, v.width), h = Math.max(1, v.height);
  const dpr = window.devicePixelRatio || 1;
  const cw = Math.round(w * dpr), ch = Math.round(h * dpr);
  if (canvas.width !== cw) canvas.width = cw;
  if (canvas.height !== ch) canvas.height = ch;
  setStyle(canvas, "width", w + "px");
  setStyle(canvas, "height", h + "px");
  setStyle(canvas, "transform", "translate(" + x0 + "px," + y0 + "px)");
  const g = canvas.getContext("2d");
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  drawRollGrid(g, x0, y0, w, h);
  g.strokeStyle = noteColours.edge;
  g.fillStyle = noteColours.fill;
  return (n) => {
    const x = n.start * ppb - x0, y = yOf(n.pitch) - y0, nw = Math.max(4, n.length * ppb - 1);
    g.globalAlpha = (45 + (55 * n.velocity) / 127) / 100;
    g.fillRect(x, y, nw, ROW - 1);
    g.globalAlpha = 1;
    g.strokeRect(x + 0.5, y + 0.5, nw - 1, ROW - 2);
  };
}

// The grid under the notes, for the view only: a background as wide as a long region costs a
// paint of its whole width.
function drawRollGrid(g, x0, y0, w, h) {
  g.fillStyle = noteColours.row;
  for (let y = Math.ceil(y0 / ROW) * ROW; y < y0 + h; y += ROW) g.fillRect(0, y - y0, w, 1);
  g.fillStyle = noteColours.beat;
  for (let b = Math.ceil(x0 / ppb); b * ppb < x0 + w; ++b) g.fillRect(Math.round(b * ppb - x0), 0, 1, h);
}

function noteNode() {
  return el("div", { class: "note", role: "button", tabindex: "0" }, el("span", { class: "note-edge", "aria-hidden": "true" }));
}

function placeNote(node, n) {
  const selected = state.selectedNote === n.index;
  if (node.note === n && node.ppb === ppb && node.selected === selected) return;
  node.note = n;
  node.ppb = ppb;
  node.selected = selected;
  node.dataset.index = String(n.index);
  setStyle(node, "left", n.start * ppb + "px");
  setStyle(node, "top", yOf(n.pitch) + "px");
  setStyle(node, "width", Math.max(4, n.length * ppb - 1) + "px");
  if (node.style.transform) node.style.transform = "";
  node.classList.remove("dragging");
  setAttr(node, "aria-label", noteLabel(n));
  node.classList.toggle("selected", selected);
  setAttr(node, "aria-pressed", String(selected));
}

// One listener each for all the notes' elements, which the pool hands from note to note.
function listenToNotes(notesBox) {
  const noteOf = (e) => (e.target instanceof Element ? e.target.closest(".note:not(.ghost)") : null);
  notesBox.addEventListener("pointerdown", (e) => {
    const node = noteOf(e);
    if (node) noteStart(e, node);
  });
  notesBox.addEventListener("keydown", (e) => {
    const node = noteOf(e);
    if (!node || (e.key !== "Delete" && e.key !== "Backspace")) return;
    e.preventDefault();
    state.selectedNote = parseInt(node.dataset.index, 10);
    deleteSelected();
  });
  notesBox.addEventListener("focusin", (e) => {
    const node = noteOf(e);
    if (node) selectNote(parseInt(node.dataset.index, 10));
  });
}

function selectedNoteOf() {
  if (!roll) return null;
  return roll.clip.notes.find((n) => n.index === state.selectedNote) || null;
}

function selectNote(index) {
  state.selectedNote = index;
  drawNotes();
  updateVelocity();
}

function updateVelocity() {
  const n = selectedNoteOf();
  roll.velocity.disabled = !n;
  roll.del.disabled = !n;
  if (n && document.activeElement !== roll.velocity) {
    roll.velocity.value = String(n.velocity);
    roll.velText.textContent = String(n.velocity);
  }
  if (!n) roll.velText.textContent = "";
}

async function deleteSelected() {
  const n = selectedNoteOf();
  if (!n) return;
  state.selectedNote = -1;
  // The focus stays in the roll, so that another Del cannot reach the region's own shortcut.
  roll.scroll.focus({ preventScroll: true });
  await bridge.command("note.delete", { clipId: roll.clipId, index: n.index });
}

const snap = (beat, free) => (free ? Math.max(0, beat) : Math.max(0, Math.round(beat / grid) * grid));

function pointAt(e) {
  const rect = roll.gridBox.getBoundingClientRect();
  return { beat: (e.clientX - rect.left) / ppb, pitch: clamp(127 - Math.floor((e.clientY - rect.top) / ROW), 0, 127) };
}

// A click on the grid draws a note one grid step long; a drag makes it longer.
function drawStart(e) {
  if (e.button !== 0 || e.target !== roll.gridBox && e.target !== roll.notesBox) return;
  const p = pointAt(e);
  const start = Math.floor(p.beat / grid) * grid;
  if (start >= roll.clip.length) return;
  const ghost = el("div", { class: "note ghost" });
  ghost.style.left = start * ppb + "px";
  ghost.style.top = yOf(p.pitch) + "px";
  ghost.style.width = grid * ppb + "px";
  roll.notesBox.append(ghost);
  const clipId = roll.clipId;
  let length = grid;
  const target = roll.gridBox;
  target.setPointerCapture(e.pointerId);
  const move = (m) => {
    length = Math.max(grid, snap(pointAt(m).beat - start, m.altKey));
    ghost.style.width = length * ppb + "px";
  };
  const up = async (u) => {
    target.removeEventListener("pointermove", move);
    target.removeEventListener("pointerup", up);
    target.removeEventListener("pointercancel", up);
    ghost.remove();
    if (u.type === "pointercancel") return;
    await bridge.command("note.add", { clipId, pitch: p.pitch, start, length, velocity: 100 });
  };
  target.addEventListener("pointermove", move);
  target.addEventListener("pointerup", up);
  target.addEventListener("pointercancel", up);
  e.preventDefault();
}

function noteStart(e, node) {
  if (e.button !== 0) return;
  e.stopPropagation();
  const index = parseInt(node.dataset.index, 10);
  const n = roll.clip.notes.find((x) => x.index === index);
  if (!n) return;
  selectNote(index);
  node.focus({ preventScroll: true });
  const rect = node.getBoundingClientRect();
  const resize = rect.right - e.clientX <= 6;
  const x0 = e.clientX, y0 = e.clientY;
  const clipId = roll.clipId;
  let result = null;
  node.setPointerCapture(e.pointerId);
  const move = (m) => {
    const dBeats = (m.clientX - x0) / ppb;
    if (Math.abs(m.clientX - x0) < 3 && Math.abs(m.clientY - y0) < 3 && !result) return;
    node.classList.add("dragging"); // drawn by the element while it moves
    if (resize) {
      const length = Math.max(0.0625, snap(n.length + dBeats, m.altKey) || grid);
      node.style.width = Math.max(4, length * ppb - 1) + "px";
      result = { length };
    } else {
      const start = snap(n.start + dBeats, m.altKey);
      const pitch = clamp(n.pitch - Math.round((m.clientY - y0) / ROW), 0, 127);
      node.style.transform = "translate(" + (start - n.start) * ppb + "px," + (n.pitch - pitch) * ROW + "px)";
      result = { start, pitch };
    }
  };
  const up = async (u) => {
    node.removeEventListener("pointermove", move);
    node.removeEventListener("pointerup", up);
    node.removeEventListener("pointercancel", up);
    if (!result || u.type === "pointercancel") {
      node.style.transform = "";
      node.classList.remove("dragging");
      return;
    }
    await bridge.command("note.update", { clipId, index, ...result });
  };
  node.addEventListener("pointermove", move);
  node.addEventListener("pointerup", up);
  node.addEventListener("pointercancel", up);
  e.preventDefault();
}

// ---- pad grid

function showPads(track) {
  const box = byId("padgrid");
  if (!track) {
    box.hidden = true;
    box.replaceChildren();
    pads = null;
    return;
  }
  box.hidden = false;
  if (!pads || pads.trackId !== track.id) {
    const buttons = [];
    const gridBox = el("div", { class: "pads", role: "group", "aria-label": "Pad grid", tabindex: "0" });
    for (let i = 0; i < 16; ++i) {
      const name = el("span", { class: "pad-name" });
      const key = el("span", { class: "pad-key", "aria-hidden": "true" });
      const b = el("button", { type: "button", class: "pad", "aria-label": "Pad " + (i + 1), "data-pad": String(i) }, el("span", { class: "pad-num" }, String(i + 1)), name, key);
      b.addEventListener("pointerdown", (e) => {
        if (e.button !== 0) return;
        b.setPointerCapture(e.pointerId);
        hit(i, true);
      });
      const release = () => hit(i, false);
      b.addEventListener("pointerup", release);
      b.addEventListener("pointercancel", release);
      buttons.push({ b, name, key });
      gridBox.append(b);
    }
    gridBox.addEventListener("keydown", (e) => padKey(e, true));
    gridBox.addEventListener("keyup", (e) => padKey(e, false));
    box.replaceChildren(el("div", { class: "editor-head" }, el("h2", {}, "Pads"), el("span", { class: "readout pads-track" }),
      el("span", { class: "hint" }, "Click a pad, or focus the grid and use keys 1-4, Q-R, A-F, Z-V.")), gridBox);
    pads = { trackId: track.id, buttons, down: new Set() };
  }
  pads.track = track;
  setText(box.querySelector(".pads-track"), track.name);
  for (let i = 0; i < 16; ++i) {
    const pad = track.pads.find((p) => p.index === i);
    const source = pad ? state.doc.sourceById.get(pad.sourceId) : null;
    setText(pads.buttons[i].name, pad && pad.name ? pad.name : source ? source.name : "empty");
    setText(pads.buttons[i].key, keyOf(i));
  }
}

function keyOf(i) {
  const pad = pads && pads.track ? pads.track.pads.find((p) => p.index === i) : null;
  return (pad && pad.key ? pad.key : KEYS[i]).toUpperCase();
}

function padKey(e, down) {
  if (!pads || e.ctrlKey || e.metaKey || e.altKey) return;
  let index = -1;
  const focused = e.target instanceof Element ? e.target.closest(".pad") : null;
  if ((e.key === "Enter" || e.key === " ") && focused) index = parseInt(focused.dataset.pad, 10);
  else for (let i = 0; i < 16; ++i) if (keyOf(i) === e.key.toUpperCase()) index = i;
  if (index < 0) return;
  e.preventDefault();
  e.stopPropagation();
  if (down && e.repeat) return;
  hit(index, down);
}

function hit(index, down) {
  if (!pads) return;
  if (down) pads.down.add(index);
  else if (!pads.down.delete(index)) return;
  light(pads.trackId, index, down);
  bridge.command("pad.trigger", { trackId: pads.trackId, pad: index, down, velocity: 100 });
}

const lightTimers = new Map();
function light(trackId, index, down) {
  if (!pads || pads.trackId !== trackId || index < 0 || index > 15) return;
  const b = pads.buttons[index].b;
  clearTimeout(lightTimers.get(index));
  if (down) {
    b.classList.add("lit");
    b.dataset.lit = "true";
  } else {
    lightTimers.set(index, setTimeout(() => {
      b.classList.remove("lit");
      b.dataset.lit = "false";
    }, 200));
  }
}

// A "padHit" event from a MIDI controller.
export function onPadHit(payload) {
  if (!isObject(payload)) return;
  const pad = Math.round(num(payload.pad, -1));
  light(str(payload.trackId), pad, payload.down === true);
}
