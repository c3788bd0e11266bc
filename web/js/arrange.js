// Track rows and regions. Rows are virtual: only those in view have DOM nodes and a canvas, so a
// session of thousands of tracks costs what the visible few cost. Regions are focusable buttons
// laid over the row's canvas, which draws waveforms, notes, fades and the grid.
import { state, publish, selectClip, selectTrack, secondsPerBeat } from "./state.js";
import { el, setText, setAttr, clamp, num, byId } from "./util.js";
import { snapBeat, rulerStep } from "./timeline.js";
import { peaksFor, onPeaks } from "./peaks.js";
import * as bridge from "./bridge.js";
import { notesInSpan, pitchRange } from "./notes.js";

export const TRACK_H = 84;
export const AUTO_H = 52;
const EDGE = 6;

let scroller, stage, viewport, headers;
// The rows of lanes and of headers sit at their own heights in two boxes that scrolling moves
// with one transform each, so that a scroll frame moves layers and repaints nothing.
let rowsBox, headBox;
let stamp = 0; // raised by every change other than scrolling: rows placed before it are placed again
let rows = []; // { kind: "track" | "auto", track, target, y, h }
let totalHeight = 0;
let contentWidth = 0;
const rowNodes = new Map(); // row key -> { lane, canvas, header, regions: Map, sig }
const versions = new Map(); // track id -> drawing version, raised when its drawing changes
const rowVersions = new Map(); // track id -> version of what its header and regions show
let drawnTracks = new Map(); // the tracks of the last layout, to compare a push against
let drag = null;
let colours = {};
let refocus = ""; // a focused region whose node went away (moved to another track)
// Row canvases cover a band three views wide; scrolling within it moves the band, draws nothing.
let band = { left: -1, width: 0, ppb: 0, vw: 0 };
// The scroller's size and position, kept from its scroll events and resize observer: reading them
// from the element in a frame after a DOM write would lay the page out there and then.
const view = { left: 0, top: 0, width: 0, height: 0 };

export function init() {
  scroller = byId("scroller");
  stage = byId("stage");
  viewport = byId("viewport");
  headers = byId("headers");
  rowsBox = el("div", { class: "rows" });
  headBox = el("div", { class: "rows" });
  viewport.append(rowsBox);
  headers.append(headBox);
  readView();
  scroller.addEventListener("scroll", () => {
    view.left = scroller.scrollLeft;
    view.top = scroller.scrollTop;
    queueRender();
  }, { passive: true });
  headers.addEventListener("wheel", (e) => {
    scroller.scrollTop += e.deltaY;
    e.preventDefault();
  }, { passive: false });
  new ResizeObserver(() => {
    readView(); // layout is clean while observers run
    requestRender(true);
  }).observe(scroller);
  onPeaks(() => requestRender(true));
  readColours();
}

export function readColours() {
  const style = getComputedStyle(document.documentElement);
  const get = (name) => style.getPropertyValue(name).trim() || "#888";
  colours = { grid: get("--grid"), bar: get("--grid-bar"), wave: get("--wave"), rms: get("--wave-rms"),
    note: get("--note"), region: get("--region-bg"), fade: get("--fade"), section: get("--accent"), auto: get("--accent"), text: get("--text"),
    dim: get("--dim"), hues: [0, 1, 2, 3, 4, 5, 6].map((i) => get("--hue" + i)) };
  drawnTracks = new Map();
}

function readView() {
  view.left = scroller.scrollLeft;
  view.top = scroller.scrollTop;
  view.width = scroller.clientWidth;
  view.height = scroller.clientHeight;
}

export const scrollLeft = () => view.left;
export const viewWidth = () => view.width;

// Rebuilds the row layout after a document push or a change of the automation lanes shown. After
// a push, rows whose track shows the same keep their header and regions as they are.
export function layout(push = false) {
  rows = [];
  let y = 0;
  for (const track of state.doc.tracks) {
    rows.push({ kind: "track", track, y, h: TRACK_H, key: "t:" + track.id });
    y += TRACK_H;
    if (state.showAutomation.has(track.id)) {
      for (const target of ["volume", "pan"]) {
        rows.push({ kind: "auto", track, target, y, h: AUTO_H, key: "a:" + target + ":" + track.id });
        y += AUTO_H;
      }
    }
  }
  totalHeight = y;
  byId("empty").hidden = state.doc.tracks.length > 0;
  const raise = (map, id) => map.set(id, (map.get(id) || 0) + 1);
  for (const track of state.doc.tracks) {
    const before = drawnTracks.get(track.id);
    if (before === track) continue; // the same record: nothing of it changed
    const drawing = before && sameDrawing(before, track);
    if (!drawing) raise(versions, track.id);
    if (!drawing || !sameRow(before, track)) raise(rowVersions, track.id);
  }
  drawnTracks = state.doc.trackById;
  if (push) queueRender();
  else requestRender();
}

// Whether a row whose drawing is the same also shows the same header and region names.
function sameRow(a, b) {
  if (a.name !== b.name || a.solo !== b.solo || a.recordArm !== b.recordArm || a.volumeDb !== b.volumeDb || a.pan !== b.pan) return false;
  for (let i = 0; i < a.clips.length; ++i) if (a.clips[i].name !== b.clips[i].name) return false;
  return true;
}

// Whether a row's drawing would come out the same, so that unchanged rows keep their canvas.
function sameDrawing(a, b) {
  if (a.hue !== b.hue || a.mute !== b.mute || a.clips.length !== b.clips.length || a.automation.length !== b.automation.length) return false;
  for (let i = 0; i < a.clips.length; ++i) {
    const x = a.clips[i], y = b.clips[i];
    if (x.id !== y.id || x.start !== y.start || x.length !== y.length || x.offset !== y.offset || x.gainDb !== y.gainDb ||
      x.fadeIn !== y.fadeIn || x.fadeOut !== y.fadeOut || x.fadeInBefore !== y.fadeInBefore || x.fadeOutAfter !== y.fadeOutAfter || x.reversed !== y.reversed || x.normalized !== y.normalized ||
      x.normalizeGainDb !== y.normalizeGainDb || x.sourceId !== y.sourceId || x.notes.length !== y.notes.length) return false;
    for (let j = 0; j < x.notes.length; ++j) {
      const n = x.notes[j], m = y.notes[j];
      if (n.pitch !== m.pitch || n.start !== m.start || n.length !== m.length) return false;
    }
  }
  for (let i = 0; i < a.automation.length; ++i) {
    const p = a.automation[i].points, q = b.automation[i].points;
    if (a.automation[i].target !== b.automation[i].target || p.length !== q.length) return false;
    for (let j = 0; j < p.length; ++j) if (p[j].beat !== q[j].beat || p[j].value !== q[j].value) return false;
  }
  return true;
}

let renderQueued = false;
let forceRedraw = false;
export function requestRender(force) {
  if (force) forceRedraw = true;
  ++stamp;
  queueRender();
}

function queueRender() {
  if (renderQueued) return;
  renderQueued = true;
  requestAnimationFrame(() => {
    renderQueued = false;
    const f = forceRedraw;
    forceRedraw = false;
    render(f);
  });
}

function firstRowAt(y) {
  let lo = 0, hi = rows.length - 1, found = rows.length;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (rows[mid].y + rows[mid].h > y) {
      found = mid;
      hi = mid - 1;
    } else lo = mid + 1;
  }
  return found;
}

export function render(force) {
  if (!scroller) return;
  if (force) ++stamp;
  const vw = view.width, vh = view.height;
  contentWidth = Math.max(vw, (Math.max(state.doc.endBeat, 0) + 64) * state.ppb);
  const w = Math.round(contentWidth) + "px", h = Math.max(vh, totalHeight + 40) + "px";
  if (stage.style.width !== w) stage.style.width = w;
  if (stage.style.height !== h) stage.style.height = h;
  setStyle(viewport, "width", vw + "px");
  setStyle(viewport, "height", vh + "px");
  const top = view.top, left = view.left;
  if (band.ppb !== state.ppb || band.vw !== vw || left < band.left || left + vw > band.left + band.width) {
    band = { left: Math.max(0, left - vw), width: vw * 3, ppb: state.ppb, vw };
  }
  const shift = "translateX(" + (band.left - left) + "px)";
  setStyle(rowsBox, "transform", "translateY(" + -top + "px)");
  setStyle(headBox, "transform", "translateY(" + -top + "px)");
  const seen = new Set();
  for (let i = firstRowAt(top); i < rows.length && rows[i].y < top + vh; ++i) {
    const row = rows[i];
    seen.add(row.key);
    let node = rowNodes.get(row.key);
    if (!node) {
      const kind = row.kind === "track" ? "track" : row.target;
      node = (pool[kind] && pool[kind].pop()) || (row.kind === "track" ? makeTrackRow(row) : makeAutoRow(row));
      node.sig = "";
      node.placed = "";
      setAttr(node.lane, "data-track-id", row.track.id);
      setAttr(node.header, "data-track-id", row.track.id);
      rowNodes.set(row.key, node);
      rowsBox.append(node.lane);
      headBox.append(node.header);
    }
    node.row = row;
    const y = row.y + "px";
    if (node.lane.style.top !== y) node.lane.style.top = y;
    if (node.header.style.top !== y) node.header.style.top = y;
    const viewSig = band.left + "|" + band.width + "|" + state.ppb + "|" + versions.get(row.track.id) + "|" + (state.analysis.size);
    if (force || node.sig !== viewSig) {
      node.sig = viewSig;
      if (row.kind === "track") drawTrackRow(node, row.track, band.left, band.width);
      else drawAutoRow(node, row.track, row.target, band.left, band.width);
    }
    setStyle(node.band, "transform", shift);
    // Headers and regions change with the document, the selection and the band, not with scrolling.
    const placeSig = viewSig + "|" + rowVersions.get(row.track.id) + "|" + stamp;
    if (node.placed !== placeSig) {
      node.placed = placeSig;
      if (row.kind === "track") {
        updateTrackHeader(node, row.track);
        placeRegions(node, row.track, band.left, band.width);
      } else updateAutoHeader(node, row.track);
    } else if (row.kind === "track" && node.track !== row.track) {
      for (const clip of row.track.clips) {
        const r = node.regions.get(clip.id);
        if (r) r.clip = clip; // the same region in the new push's record
      }
    }
    node.track = row.track;
    if (row.kind === "track") followLabels(node, left);
  }
  for (const [key, node] of rowNodes) {
    if (seen.has(key)) continue;
    if (node.lane.contains(document.activeElement) && state.doc.trackById.has(node.row.track.id)) continue;
    node.lane.remove();
    node.header.remove();
    rowNodes.delete(key);
    recycle(node);
  }
  if (refocus) {
    const box = findBox(refocus);
    refocus = "";
    if (box) box.focus({ preventScroll: true });
  }
  publish("view");
}

// Rows that left the view wait here for the next row that comes into it: building a header with
// its sliders costs more than giving it another track.
const pool = { track: [], volume: [], pan: [] };
function recycle(node) {
  const kind = node.regions ? "track" : node.row.target;
  if (node.regions) {
    for (const r of node.regions.values()) dropRegion(r);
    node.regions.clear();
    node.spans = [];
  }
  if (pool[kind].length < 48) pool[kind].push(node);
}

// ---- track rows

function makeTrackRow(row) {
  const track = row.track;
  const canvas = el("canvas", { class: "lane-canvas", "aria-hidden": "true" });
  const regions = el("div", { class: "regions" });
  const bandBox = el("div", { class: "band" }, canvas, regions);
  const lane = el("div", { class: "lane", "data-track-id": track.id }, bandBox);
  lane.style.height = row.h + "px";
  lane.addEventListener("pointerdown", (e) => {
    if (e.target === lane || e.target === canvas || e.target === regions || e.target === bandBox) {
      selectTrack(node.row.track.id);
      scroller.focus({ preventScroll: true });
    }
  });
  const name = el("span", { class: "track-name" });
  const mute = el("button", { type: "button", class: "tb mute", "aria-label": "Mute", "aria-pressed": "false", title: "Mute" }, "M");
  const solo = el("button", { type: "button", class: "tb solo", "aria-label": "Solo", "aria-pressed": "false", title: "Solo" }, "S");
  const arm = el("button", { type: "button", class: "tb arm", "aria-label": "Arm", "aria-pressed": "false", title: "Arm for recording" }, "\u25CF");
  const auto = el("button", { type: "button", class: "tb auto", "aria-label": "Automation", "aria-pressed": "false", title: "Show automation lanes" }, "Auto");
  const volume = el("input", { type: "range", min: "-60", max: "12", step: "0.1", "aria-label": "Volume", class: "volume" });
  const pan = el("input", { type: "range", min: "-1", max: "1", step: "0.01", "aria-label": "Pan", class: "pan" });
  const volText = el("span", { class: "value", "aria-hidden": "true" });
  const panText = el("span", { class: "value", "aria-hidden": "true" });
  const header = el("div", { class: "track-header", role: "group", "data-track-id": track.id },
    el("div", { class: "hrow" }, el("span", { class: "swatch", "aria-hidden": "true" }), name),
    el("div", { class: "hrow buttons" }, mute, solo, arm, auto),
    el("label", { class: "hrow slider" }, el("span", { class: "sl", "aria-hidden": "true" }, "Vol"), volume, volText),
    el("label", { class: "hrow slider" }, el("span", { class: "sl", "aria-hidden": "true" }, "Pan"), pan, panText));
  header.style.height = row.h + "px";
  const node = { lane, band: bandBox, canvas, regions: new Map(), regionBox: regions, header, name, mute, solo, arm, auto, volume, pan, volText, panText, sig: "" };
  const id = () => node.row.track.id;
  header.addEventListener("pointerdown", (e) => {
    if (e.target.closest("button, input")) return;
    selectTrack(id());
  });
  mute.addEventListener("click", () => bridge.command("track.set", { id: id(), prop: "mute", value: !node.row.track.mute }));
  solo.addEventListener("click", () => bridge.command("track.set", { id: id(), prop: "solo", value: !node.row.track.solo }));
  arm.addEventListener("click", () => setArm(node.row.track, !node.row.track.recordArm));
  auto.addEventListener("click", () => {
    if (state.showAutomation.has(id())) state.showAutomation.delete(id());
    else state.showAutomation.add(id());
    layout();
  });
  volume.addEventListener("input", () => setText(volText, dbText(num(parseFloat(volume.value)))));
  volume.addEventListener("change", () => bridge.command("track.set", { id: id(), prop: "volumeDb", value: parseFloat(volume.value) }));
  volume.addEventListener("dblclick", () => bridge.command("track.set", { id: id(), prop: "volumeDb", value: 0 }));
  pan.addEventListener("input", () => setText(panText, panLabel(num(parseFloat(pan.value)))));
  pan.addEventListener("change", () => bridge.command("track.set", { id: id(), prop: "pan", value: parseFloat(pan.value) }));
  pan.addEventListener("dblclick", () => bridge.command("track.set", { id: id(), prop: "pan", value: 0 }));
  return node;
}

export async function setArm(track, on) {
  const reply = await bridge.command("track.set", { id: track.id, prop: "arm", value: on });
  if (reply.ok && on) await bridge.command("record.arm", { trackId: track.id, input: 0 });
}

export const dbText = (db) => (db <= -60 ? "-inf" : (db > 0 ? "+" : "") + db.toFixed(1)) + " dB";
export const panLabel = (p) => (Math.abs(p) < 0.005 ? "C" : p < 0 ? "L" + Math.round(-p * 100) : "R" + Math.round(p * 100));

function updateTrackHeader(node, track) {
  setAttr(node.header, "aria-label", track.name || "Untitled track");
  setText(node.name, track.name || "Untitled track");
  node.header.classList.toggle("selected", state.selectedTrack === track.id);
  if (state.selectedTrack === track.id) setAttr(node.header, "aria-current", "true");
  else node.header.removeAttribute("aria-current");
  setStyle(node.header, "--track-hue", "var(--hue" + track.hue + ")");
  setAttr(node.mute, "aria-pressed", String(track.mute));
  setAttr(node.solo, "aria-pressed", String(track.solo));
  setAttr(node.arm, "aria-pressed", String(track.recordArm));
  setAttr(node.auto, "aria-pressed", String(state.showAutomation.has(track.id)));
  if (document.activeElement !== node.volume) {
    const v = String(clamp(track.volumeDb, -60, 12));
    if (node.volume.value !== v) node.volume.value = v;
    setText(node.volText, dbText(track.volumeDb));
  }
  if (document.activeElement !== node.pan) {
    const p = String(track.pan);
    if (node.pan.value !== p) node.pan.value = p;
    setText(node.panText, panLabel(track.pan));
  }
  setAttr(node.volume, "aria-valuetext", dbText(track.volumeDb));
  setAttr(node.pan, "aria-valuetext", panLabel(track.pan));
}

function sizeCanvas(canvas, w, h) {
  const dpr = window.devicePixelRatio || 1;
  const cw = Math.max(1, Math.round(w * dpr)), ch = Math.max(1, Math.round(h * dpr));
  if (canvas.width !== cw) canvas.width = cw;
  if (canvas.height !== ch) canvas.height = ch;
  setStyle(canvas, "width", w + "px");
  setStyle(canvas, "height", h + "px");
  const g = canvas.getContext("2d");
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  return g;
}

function drawGrid(g, left, vw, h) {
  const step = rulerStep(14);
  const first = Math.floor(left / state.ppb / step) * step;
  for (let b = first; b * state.ppb - left < vw; b += step) {
    const x = Math.round(b * state.ppb - left) + 0.5;
    g.fillStyle = b % state.doc.num === 0 ? colours.bar : colours.grid;
    g.fillRect(x, 0, 1, h);
  }
}

function drawTrackRow(node, track, left, vw) {
  const h = TRACK_H;
  const g = sizeCanvas(node.canvas, vw, h);
  drawGrid(g, left, vw, h);
  const spb = secondsPerBeat();
  const hue = colours.hues[track.hue] || colours.wave;
  for (const clip of track.clips) {
    const x0 = clip.start * state.ppb - left, x1 = (clip.start + clip.length) * state.ppb - left;
    if (x1 < 0 || x0 > vw) continue;
    const top = 18, bottom = h - 4, ch = bottom - top;
    g.save();
    g.beginPath();
    g.rect(Math.max(0, x0), 2, Math.min(vw, x1) - Math.max(0, x0), h - 4);
    g.clip();
    g.fillStyle = colours.region;
    g.fillRect(Math.max(0, x0), 2, Math.min(vw, x1) - Math.max(0, x0), h - 4);
    if (track.mute) g.globalAlpha = 0.4;
    if (clip.isMidi) drawNotes(g, clip, x0, x1, top, ch, vw, hue);
    else drawWave(g, clip, x0, x1, top, ch, vw, spb, hue);
    drawFades(g, clip, x0, 2, h - 4);
    drawSections(g, clip, x0, top, ch, vw, spb);
    g.restore();
  }
}

function drawWave(g, clip, x0, x1, top, ch, vw, spb, hue) {
  const source = state.doc.sourceById.get(clip.sourceId);
  const peaks = peaksFor(source);
  if (!peaks) return;
  const gain = Math.min(4, Math.pow(10, (clip.gainDb + (clip.normalized ? clip.normalizeGainDb : 0)) / 20));
  const mid = top + ch / 2, half = ch / 2;
  const spanSeconds = clip.length * spb;
  const from = Math.max(0, Math.floor(x0)), to = Math.min(vw, Math.ceil(x1));
  const data = peaks.data;
  g.fillStyle = hue;
  const rmsColour = colours.rms;
  for (let x = from; x < to; ++x) {
    let t = ((x - x0) / state.ppb) * spb;
    if (clip.reversed) t = spanSeconds - t; // a reversed region plays its span backwards: drawn mirrored
    const i = Math.floor((clip.offset + t) / peaks.secondsPerBucket);
    if (i < 0 || i >= peaks.buckets) continue;
    const min = clamp(data[i * 3] * gain, -1, 1), max = clamp(data[i * 3 + 1] * gain, -1, 1), rms = clamp(data[i * 3 + 2] * gain, 0, 1);
    g.fillStyle = hue;
    g.fillRect(x, mid - max * half, 1, Math.max(1, (max - min) * half));
    g.fillStyle = rmsColour;
    g.fillRect(x, mid - rms * half, 1, Math.max(1, 2 * rms * half));
  }
}

function drawNotes(g, clip, x0, x1, top, ch, vw, hue) {
  if (!clip.notes.length) return;
  let { lo, hi } = pitchRange(clip);
  if (hi - lo < 11) {
    const pad = (11 - (hi - lo)) / 2;
    lo = Math.max(0, Math.floor(lo - pad));
    hi = lo + 11;
  }
  const rowH = ch / (hi - lo + 1);
  g.fillStyle = colours.note || hue;
  for (const n of notesInSpan(clip, -x0 / state.ppb, Math.min((vw - x0) / state.ppb, clip.length))) {
    if (n.start >= clip.length) continue;
    const nx = x0 + n.start * state.ppb;
    const nw = Math.max(1, Math.min(n.length, clip.length - n.start) * state.ppb - 1);
    g.fillRect(nx, top + (hi - n.pitch) * rowH, nw, Math.max(1, rowH - 1));
  }
}

// The fades run over their span, which for a part of a split region reaches past its edges: the
// part shows the piece of each fade line that lies over it.
export function fadeShape(clip) {
  const from = -clip.fadeInBefore, to = clip.length + clip.fadeOutAfter;
  const span = Math.max(0, to - from);
  const fadeIn = Math.min(clip.fadeIn, span), fadeOut = Math.min(clip.fadeOut, span - fadeIn);
  const inFrom = from, inTo = from + fadeIn, outFrom = to - fadeOut, outTo = to;
  // What lies over the region, where its handles sit: a fade set there runs from its own edges.
  const shownIn = clamp(inTo, 0, clip.length), shownOut = clamp(clip.length - outFrom, 0, clip.length);
  return { inFrom, inTo, outFrom, outTo, shownIn, shownOut };
}

// The clip.fade arguments that set one fade of a region to a length over it: the other fade keeps
// what the region shows of it where its span reaches past the region, else its own length.
export function fadeEdit(clip, which, value) {
  const f = fadeShape(clip);
  const keptIn = clip.fadeInBefore > 0 ? f.shownIn : clip.fadeIn, keptOut = clip.fadeOutAfter > 0 ? f.shownOut : clip.fadeOut;
  return which === "in" ? { id: clip.id, fadeIn: value, fadeOut: keptOut } : { id: clip.id, fadeIn: keptIn, fadeOut: value };
}

function drawFades(g, clip, x0, top, h) {
  const f = fadeShape(clip);
  const x = (beat) => x0 + beat * state.ppb;
  g.strokeStyle = colours.fade;
  g.lineWidth = 1.5;
  if (f.inTo > f.inFrom && f.inTo > 0) {
    g.beginPath();
    g.moveTo(x(f.inFrom), top + h);
    g.lineTo(x(f.inTo), top);
    g.stroke();
  }
  if (f.outTo > f.outFrom && f.outFrom < clip.length) {
    g.beginPath();
    g.moveTo(x(f.outFrom), top);
    g.lineTo(x(f.outTo), top + h);
    g.stroke();
  }
}

function drawSections(g, clip, x0, top, ch, vw, spb) {
  const analysis = state.analysis.get(clip.sourceId);
  if (!analysis || !analysis.sections.length || clip.isMidi) return;
  g.fillStyle = colours.section;
  g.font = "10px system-ui, sans-serif";
  for (const s of analysis.sections) {
    const t = s.start - clip.offset;
    if (t < 0 || t > clip.length * spb) continue;
    const x = x0 + (clip.reversed ? clip.length - t / spb : t / spb) * state.ppb;
    if (x < -40 || x > vw) continue;
    g.fillRect(Math.round(x), top, 1, ch);
    if (s.label) g.fillText(s.label, x + 3, top + ch - 3);
  }
}

// Region buttons for the clips in the band, placed in its coordinates; nodes are kept by id. A
// region longer than the band is cut a little past its edges, out of view.
function placeRegions(node, track, bandLeft, bandWidth) {
  const seen = new Set();
  node.spans = [];
  for (const clip of track.clips) {
    const x0 = clip.start * state.ppb - bandLeft, x1 = (clip.start + clip.length) * state.ppb - bandLeft;
    if (x1 < -2 || x0 > bandWidth + 2) continue;
    seen.add(clip.id);
    let r = node.regions.get(clip.id);
    if (!r) {
      r = takeRegion(clip.id);
      node.regions.set(clip.id, r);
      node.regionBox.append(r.box);
    }
    r.clip = clip;
    const cutLeft = x0 < -20, cutRight = x1 > bandWidth + 20;
    const l = cutLeft ? -20 : x0, rr = cutRight ? bandWidth + 20 : x1;
    const style = r.box.style;
    const ls = l + "px", ws = Math.max(3, rr - l) + "px";
    if (style.left !== ls) style.left = ls;
    if (style.width !== ws) style.width = ws;
    if (!(drag && drag.boxes && drag.boxes.includes(r.box)) && style.transform) style.transform = "";
    r.box.classList.toggle("cut-left", cutLeft);
    r.box.classList.toggle("cut-right", cutRight);
    r.box.classList.toggle("midi", clip.isMidi);
    r.box.classList.toggle("muted", track.mute);
    setStyle(r.box, "--track-hue", "var(--hue" + track.hue + ")");
    const selected = state.selected.has(clip.id);
    r.box.classList.toggle("selected", selected);
    setAttr(r.box, "aria-selected", String(selected));
    setAttr(r.box, "aria-label", clip.name || "Untitled region");
    setAttr(r.box, "data-track-id", track.id);
    setText(r.label, clip.name || "Untitled region");
    if (!(drag && drag.r === r)) {
      const f = fadeShape(clip);
      setStyle(r.fadeIn, "left", f.shownIn * state.ppb + "px");
      setStyle(r.fadeOut, "right", f.shownOut * state.ppb + "px");
    }
    node.spans.push({ r, from: l + bandLeft, to: rr + bandLeft });
  }
  for (const [id, r] of node.regions) {
    if (seen.has(id)) continue;
    const focused = r.box === document.activeElement || r.box.contains(document.activeElement);
    const stillHere = track.clips.some((c) => c.id === id);
    if (focused && stillHere) continue; // scrolled out of view: keep the focus where it is
    if (focused) refocus = id;
    dropRegion(r);
    node.regions.delete(id);
  }
}

// The name of a region that starts left of the view moves along to stay in view.
function followLabels(node, left) {
  for (const s of node.spans || []) {
    const shift = s.from < left ? Math.max(0, Math.min(left - s.from, s.to - s.from - 60)) : 0;
    if (s.r.shift === shift) continue;
    s.r.shift = shift;
    s.r.label.style.transform = shift ? "translateX(" + shift + "px)" : "";
  }
}

// Region elements that left the view wait here for the next region that comes into it.
const regionPool = [];
function takeRegion(id) {
  const r = regionPool.pop() || makeRegion();
  r.id = id;
  r.box.dataset.clipId = id;
  return r;
}

function dropRegion(r) {
  r.box.remove();
  r.clip = null;
  r.shift = 0;
  r.label.style.transform = "";
  r.box.style.transform = "";
  r.box.style.cursor = "";
  if (regionPool.length < 2000) regionPool.push(r);
}

function makeRegion() {
  const label = el("span", { class: "region-label" });
  const fadeIn = el("span", { class: "fade-in", "aria-label": "Fade in", role: "img", title: "Drag to set the fade-in" });
  const fadeOut = el("span", { class: "fade-out", "aria-label": "Fade out", role: "img", title: "Drag to set the fade-out" });
  const box = el("div", { class: "region", role: "button", tabindex: "0", "aria-selected": "false" }, label, fadeIn, fadeOut);
  const r = { id: "", box, label, fadeIn, fadeOut, clip: null, shift: 0 };
  box.addEventListener("pointerdown", (e) => startDrag(e, r));
  box.addEventListener("pointermove", (e) => {
    if (drag) return;
    const rect = box.getBoundingClientRect();
    const edge = (e.clientX - rect.left <= EDGE && !box.classList.contains("cut-left")) || (rect.right - e.clientX <= EDGE && !box.classList.contains("cut-right"));
    const cursor = e.target === box && edge ? "ew-resize" : "";
    if (box.style.cursor !== cursor) box.style.cursor = cursor;
  });
  box.addEventListener("dblclick", (e) => {
    e.stopPropagation();
    rename(r);
  });
  box.addEventListener("keydown", (e) => {
    if (e.key === "Enter" && !e.target.closest("input")) {
      e.preventDefault();
      rename(r);
    }
  });
  box.addEventListener("focus", () => {
    if (!state.selected.has(r.id) && !drag) selectClip(r.id, false);
  });
  return r;
}

function rename(r) {
  const clip = r.clip;
  if (!clip || r.box.querySelector("input")) return;
  const input = el("input", { type: "text", class: "rename", "aria-label": "Region name", value: clip.name });
  let done = false;
  const finish = (save) => {
    if (done) return;
    done = true;
    const name = input.value;
    input.remove();
    if (save && name !== clip.name) bridge.command("clip.rename", { id: clip.id, name });
    r.box.focus({ preventScroll: true });
  };
  input.addEventListener("keydown", (e) => {
    e.stopPropagation();
    if (e.key === "Enter") finish(true);
    if (e.key === "Escape") finish(false);
  });
  input.addEventListener("pointerdown", (e) => e.stopPropagation());
  input.addEventListener("blur", () => finish(true));
  r.box.append(input);
  input.focus();
  input.select();
}

// ---- dragging regions: live preview, one command on release

function rowOfTrackAt(clientY) {
  const rect = scroller.getBoundingClientRect();
  const y = clientY - rect.top + scroller.scrollTop;
  const i = firstRowAt(y);
  const row = rows[i];
  if (!row || row.y > y) return null;
  return row;
}

// Track and beat under a point of the window (for drops from the browser).
export function hitTest(clientX, clientY) {
  const rect = scroller.getBoundingClientRect();
  if (clientX < rect.left || clientX > rect.right || clientY < rect.top || clientY > rect.bottom) return null;
  const row = rowOfTrackAt(clientY);
  if (!row) return null;
  return { trackId: row.track.id, beat: Math.max(0, (clientX - rect.left + scroller.scrollLeft) / state.ppb) };
}

function startDrag(e, r) {
  if (e.button !== 0 || e.target.closest("input")) return;
  const clip = r.clip;
  if (!clip) return;
  const rect = r.box.getBoundingClientRect();
  const offset = e.clientX - rect.left;
  let mode = "move";
  if (e.target === r.fadeIn) mode = "fadeIn";
  else if (e.target === r.fadeOut) mode = "fadeOut";
  else if (offset <= EDGE && !r.box.classList.contains("cut-left")) mode = "trimStart";
  else if (rect.right - e.clientX <= EDGE && !r.box.classList.contains("cut-right")) mode = "trimEnd";
  const wasSelected = state.selected.has(clip.id);
  if (e.shiftKey) {
    if (!wasSelected) selectClip(clip.id, true);
  } else if (!wasSelected) selectClip(clip.id, false);
  const moving = mode === "move" ? [...state.selected].map((id) => state.doc.clipById.get(id)).filter(Boolean) : [clip];
  drag = { r, clip, mode, x0: e.clientX, y0: e.clientY, moved: false, shift: e.shiftKey, wasSelected, moving,
    boxes: moving.map((c) => findBox(c.id)).filter(Boolean), result: null };
  r.box.setPointerCapture(e.pointerId);
  r.box.focus({ preventScroll: true });
  r.box.addEventListener("pointermove", onDragMove);
  r.box.addEventListener("pointerup", onDragEnd);
  r.box.addEventListener("pointercancel", onDragEnd);
  e.preventDefault();
}

function findBox(id) {
  for (const node of rowNodes.values()) {
    const r = node.regions && node.regions.get(id);
    if (r) return r.box;
  }
  return null;
}

function onDragMove(e) {
  if (!drag) return;
  const dxPx = e.clientX - drag.x0, dyPx = e.clientY - drag.y0;
  if (!drag.moved && Math.abs(dxPx) < 3 && Math.abs(dyPx) < 3) return;
  if (!drag.moved) for (const b of drag.boxes) b.classList.add("dragging");
  drag.moved = true;
  const free = e.altKey;
  const clip = drag.clip;
  const dBeats = dxPx / state.ppb;
  const box = drag.r.box;
  if (drag.mode === "move") {
    const start = snapBeat(clip.start + dBeats, free);
    const shift = start - clip.start;
    const row = rowOfTrackAt(e.clientY);
    const fromRow = rows.find((x) => x.kind === "track" && x.track.id === clip.trackId);
    const target = row && drag.moving.length === 1 ? row.track : null;
    const dy = target && fromRow ? rows.find((x) => x.kind === "track" && x.track.id === target.id).y - fromRow.y : 0;
    for (const b of drag.boxes) b.style.transform = "translate(" + shift * state.ppb + "px," + (b === box ? dy : 0) + "px)";
    drag.result = { shift, trackId: target ? target.id : clip.trackId };
  } else if (drag.mode === "trimStart") {
    const end = clip.start + clip.length;
    const start = clamp(snapBeat(clip.start + dBeats, free), 0, end - 0.05);
    box.style.transform = "translateX(" + (start - clip.start) * state.ppb + "px)";
    box.style.width = (end - start) * state.ppb + "px";
    drag.result = { start, length: end - start };
  } else if (drag.mode === "trimEnd") {
    const end = Math.max(clip.start + 0.05, snapBeat(clip.start + clip.length + dBeats, free));
    box.style.width = (end - clip.start) * state.ppb + "px";
    drag.result = { start: clip.start, length: end - clip.start };
  } else {
    // A drag starts from the handle where it is drawn; the other fade keeps what the region shows.
    const isIn = drag.mode === "fadeIn";
    const f = fadeShape(clip);
    const base = isIn ? f.shownIn + dBeats : f.shownOut - dBeats;
    const other = fadeEdit(clip, isIn ? "in" : "out", 0);
    const value = clamp(Math.round(base * 100) / 100, 0, Math.max(0, clip.length - (isIn ? other.fadeOut : other.fadeIn)));
    if (isIn) drag.r.fadeIn.style.left = value * state.ppb + "px";
    else drag.r.fadeOut.style.right = value * state.ppb + "px";
    drag.result = fadeEdit(clip, isIn ? "in" : "out", value);
  }
}

async function onDragEnd(e) {
  const d = drag;
  drag = null;
  if (!d) return;
  const box = d.r.box;
  for (const b of d.boxes) b.classList.remove("dragging");
  box.removeEventListener("pointermove", onDragMove);
  box.removeEventListener("pointerup", onDragEnd);
  box.removeEventListener("pointercancel", onDragEnd);
  if (!d.moved || !d.result || e.type === "pointercancel") {
    for (const b of d.boxes) b.style.transform = "";
    if (!d.moved && !d.shift && d.wasSelected && state.selected.size > 1) selectClip(d.clip.id, false);
    else if (!d.moved && d.shift && d.wasSelected) selectClip(d.clip.id, true);
    requestRender(true);
    return;
  }
  const clip = d.clip;
  const res = d.result;
  if (d.mode === "move") {
    if (res.trackId !== clip.trackId) {
      await bridge.command("clip.setTrack", { id: clip.id, trackId: res.trackId, start: Math.max(0, clip.start + res.shift) });
    } else if (Math.abs(res.shift) > 1e-9) {
      for (const c of d.moving) await bridge.command("clip.move", { id: c.id, start: Math.max(0, c.start + res.shift) });
    }
  } else if (d.mode === "trimStart" || d.mode === "trimEnd") {
    await bridge.command("clip.trim", { id: clip.id, start: res.start, length: res.length });
  } else {
    await bridge.command("clip.fade", { id: clip.id, fadeIn: res.fadeIn, fadeOut: res.fadeOut });
  }
  requestRender(true);
}

// ---- automation rows

function makeAutoRow(row) {
  const track = row.track;
  const name = row.target === "volume" ? "Volume automation" : "Pan automation";
  const canvas = el("canvas", { class: "lane-canvas", "aria-hidden": "true" });
  const bandBox = el("div", { class: "band" }, canvas);
  const lane = el("div", { class: "auto-lane", role: "region", "aria-label": name, "data-track-id": track.id, "data-target": row.target,
    title: "Click to add a point (top = 1, bottom = 0)" }, bandBox);
  lane.style.height = row.h + "px";
  const clear = el("button", { type: "button", class: "tb", "aria-label": "Clear automation", title: "Clear this track's automation" }, "Clear");
  const label = el("span", { class: "auto-name" }, row.target === "volume" ? "Volume" : "Pan");
  const header = el("div", { class: "auto-header", role: "group", "aria-label": name + " of " + (track.name || "track") }, label, clear);
  header.style.height = row.h + "px";
  const node = { lane, band: bandBox, canvas, header, sig: "" };
  clear.addEventListener("click", () => bridge.command("automation.clear", { trackId: node.row.track.id }));
  lane.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    const rect = lane.getBoundingClientRect();
    const beat = snapBeat((e.clientX - scroller.getBoundingClientRect().left + view.left) / state.ppb, e.altKey);
    const value = clamp(1 - (e.clientY - rect.top - 4) / (rect.height - 8), 0, 1);
    bridge.command("automation.addPoint", { trackId: node.row.track.id, target: node.row.target, beat, value: Math.round(value * 1000) / 1000 });
  });
  return node;
}

function updateAutoHeader(node, track) {
  setStyle(node.header, "--track-hue", "var(--hue" + track.hue + ")");
  setAttr(node.header, "aria-label", (node.row.target === "volume" ? "Volume automation" : "Pan automation") + " of " + (track.name || "track"));
}

// Style writes only when the value changes: a write of the same value still costs a style pass.
function setStyle(node, name, value) {
  if (node.style.getPropertyValue(name) !== value) node.style.setProperty(name, value);
}

// The curve the rebuild plays: the last record of the target that has points, straight lines
// between points, flat before the first and after the last.
export function automationPoints(track, target) {
  let points = null;
  for (const a of track.automation) if (a.target === target && a.points.length) points = a.points;
  return points ? [...points].sort((a, b) => a.beat - b.beat) : [];
}

function drawAutoRow(node, track, target, left, vw) {
  const h = AUTO_H;
  const g = sizeCanvas(node.canvas, vw, h);
  drawGrid(g, left, vw, h);
  const points = automationPoints(track, target);
  const yOf = (v) => 4 + (1 - clamp(v, 0, 1)) * (h - 8);
  if (!points.length) {
    g.fillStyle = colours.dim;
    g.font = "11px system-ui, sans-serif";
    g.fillText("Click to add a point", 8, h / 2 + 4);
    return;
  }
  g.strokeStyle = colours.auto;
  g.lineWidth = 2;
  g.beginPath();
  g.moveTo(0, yOf(points[0].value));
  for (const p of points) g.lineTo(p.beat * state.ppb - left, yOf(p.value));
  g.lineTo(vw, yOf(points[points.length - 1].value));
  g.stroke();
  g.fillStyle = colours.auto;
  for (const p of points) {
    const x = p.beat * state.ppb - left;
    if (x < -4 || x > vw + 4) continue;
    g.beginPath();
    g.arc(x, yOf(p.value), 3.5, 0, Math.PI * 2);
    g.fill();
  }
}

// Scrolls so that a beat is in view (playhead follow, zoom).
export function scrollToBeat(beat, where = 0.1) {
  setScrollLeft(beat * state.ppb - view.width * where);
}

// The element may clamp the value: the one it took is read back.
export function setScrollLeft(x) {
  scroller.scrollLeft = Math.max(0, x);
  view.left = scroller.scrollLeft;
}

export function rowTop(trackId) {
  const row = rows.find((r) => r.kind === "track" && r.track.id === trackId);
  return row ? row.y : -1;
}

export function ensureTrackVisible(trackId) {
  const y = rowTop(trackId);
  if (y < 0) return;
  if (y < scroller.scrollTop || y + TRACK_H > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = Math.max(0, y - 20);
}
