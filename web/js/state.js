// The document as the page uses it (every field guarded), the selection and the view. The host's
// document is the only authority: the page keeps what it shows, never a second copy of an edit.
import { arr, bool, isObject, num, str, fileName, clamp } from "./util.js";

export const state = {
  doc: emptyDocument(),
  selected: new Set(), // region ids
  selectedTrack: "",
  selectedNote: -1,
  ppb: 24, // pixels per beat
  snap: true,
  showAutomation: new Set(), // track ids with their automation lanes shown
  transport: { playing: false, recording: false, seconds: 0, beats: 0, inputDb: -100, at: 0 },
  loop: { looping: false, startBeats: 0, endBeats: 0, returnOnStop: true },
  analysis: new Map(), // source id -> { bpm, key, sections, ... }
  droppedSources: [],
  commands: [],
  history: null,
  panel: "inspector",
};

const subscribers = new Map();
export function subscribe(topic, fn) {
  if (!subscribers.has(topic)) subscribers.set(topic, []);
  subscribers.get(topic).push(fn);
}
export function publish(topic, ...args) {
  for (const fn of subscribers.get(topic) || []) {
    try {
      fn(...args);
    } catch (e) {
      console.error(e);
    }
  }
}

export function emptyDocument() {
  return { revision: -1, device: "", sampleRate: 44100, file: "", name: "", bpm: 120, num: 4, den: 4,
    tracks: [], sources: [], trackById: new Map(), clipById: new Map(), sourceById: new Map(), endBeat: 0 };
}

function readClip(c) {
  if (!isObject(c) || typeof c.id !== "string" || c.id === "") return null;
  const start = num(c.start, NaN), length = num(c.length, NaN);
  if (!isFinite(start) || !isFinite(length) || length < 0) return null;
  const clip = { id: c.id, name: str(c.name), sourceId: str(c.sourceId), start, length,
    offset: num(c.offset), gainDb: num(c.gainDb), fadeIn: Math.max(0, num(c.fadeIn)),
    fadeOut: Math.max(0, num(c.fadeOut)), fadeInBefore: Math.max(0, num(c.fadeInBefore)),
    fadeOutAfter: Math.max(0, num(c.fadeOutAfter)), reversed: bool(c.reversed), normalized: bool(c.normalized),
    normalizeGainDb: num(c.normalizeGainDb), isMidi: bool(c.isMidi), notes: [] };
  if (clip.isMidi) {
    const notes = arr(c.notes);
    for (let i = 0; i < notes.length; ++i) {
      const n = notes[i];
      if (!isObject(n)) continue;
      const ns = num(n.start, NaN), nl = num(n.length, NaN);
      if (!isFinite(ns) || !isFinite(nl)) continue;
      clip.notes.push({ index: i, pitch: clamp(Math.round(num(n.pitch, 60)), 0, 127), start: ns, length: nl,
        velocity: clamp(Math.round(num(n.velocity, 100)), 0, 127) });
    }
  }
  return clip;
}

function readTrack(t) {
  if (!isObject(t) || typeof t.id !== "string" || t.id === "") return null;
  const track = { id: t.id, name: str(t.name), kind: str(t.kind, "audio"), instrument: str(t.instrument),
    preset: str(t.preset), hue: clamp(Math.round(num(t.hue)), 0, 6), mute: bool(t.mute), solo: bool(t.solo),
    recordArm: bool(t.recordArm), volumeDb: num(t.volumeDb), pan: clamp(num(t.pan), -1, 1),
    automation: [], pads: [], clips: [], plugins: [] };
  for (const a of arr(t.automation)) {
    if (!isObject(a)) continue;
    const points = [];
    for (const p of arr(a.points)) {
      if (isObject(p) && isFinite(num(p.beat, NaN)) && isFinite(num(p.value, NaN))) points.push({ beat: p.beat, value: p.value });
    }
    track.automation.push({ target: str(a.target), points });
  }
  for (const p of arr(t.pads)) {
    if (isObject(p)) track.pads.push({ index: Math.round(num(p.index, -1)), name: str(p.name), sourceId: str(p.sourceId), key: str(p.key) });
  }
  for (const c of arr(t.clips)) {
    const clip = readClip(c);
    if (clip) track.clips.push(clip);
  }
  for (const p of arr(t.plugins)) {
    if (isObject(p) && typeof p.id === "string") track.plugins.push({ id: p.id, format: str(p.format), identifier: str(p.identifier), bypassed: bool(p.bypassed) });
  }
  return track;
}

// Whether two values parsed from JSON are equal, without building anything.
function sameJson(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  const list = Array.isArray(a);
  if (list !== Array.isArray(b)) return false;
  if (list) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; ++i) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  let keys = 0;
  for (const k in a) {
    if (!Object.prototype.hasOwnProperty.call(b, k) || !sameJson(a[k], b[k])) return false;
    ++keys;
  }
  for (const k in b) if (Object.prototype.hasOwnProperty.call(b, k)) --keys;
  return keys === 0;
}

// Each push carries the whole document: a track whose text is as in the last push keeps the
// record read from it, so that it is not read, drawn or placed again.
let lastTracks = new Map(); // track id -> { raw, track }

// Reads whatever the host sent; anything malformed is left out rather than drawn wrongly.
export function readDocument(raw) {
  const doc = emptyDocument();
  if (!isObject(raw)) return doc;
  doc.revision = num(raw.revision, 0);
  doc.device = str(raw.device);
  doc.sampleRate = num(raw.sampleRate, 44100);
  doc.file = str(raw.file);
  doc.name = isObject(raw.meta) ? str(raw.meta.name) : "";
  const timebase = isObject(raw.timebase) ? raw.timebase : {};
  const tempo = arr(timebase.tempoMap)[0];
  const bpm = isObject(tempo) ? num(tempo.bpm, 120) : 120;
  doc.bpm = bpm > 0 ? bpm : 120;
  const sig = arr(timebase.timeSignature)[0];
  doc.num = isObject(sig) ? clamp(Math.round(num(sig.num, 4)), 1, 64) : 4;
  doc.den = isObject(sig) ? Math.max(1, Math.round(num(sig.den, 4))) : 4;
  for (const s of arr(raw.sources)) {
    if (!isObject(s) || typeof s.id !== "string") continue;
    const source = { id: s.id, path: str(s.path), sampleRate: num(s.sampleRate), frames: num(s.frames),
      channels: Math.round(num(s.channels)), name: fileName(s.path) || s.id };
    source.seconds = source.sampleRate > 0 ? source.frames / source.sampleRate : 0;
    doc.sources.push(source);
    doc.sourceById.set(source.id, source);
  }
  const kept = new Map();
  for (const t of arr(raw.tracks)) {
    const last = isObject(t) ? lastTracks.get(t.id) : undefined;
    const track = last && sameJson(last.raw, t) ? last.track : readTrack(t);
    if (!track || doc.trackById.has(track.id)) continue;
    kept.set(track.id, { raw: t, track });
    doc.tracks.push(track);
    doc.trackById.set(track.id, track);
    for (const clip of track.clips) {
      clip.trackId = track.id;
      if (!doc.clipById.has(clip.id)) doc.clipById.set(clip.id, clip);
      doc.endBeat = Math.max(doc.endBeat, clip.start + clip.length);
    }
  }
  lastTracks = kept;
  return doc;
}

export const secondsPerBeat = () => 60 / state.doc.bpm;

export function selectedClips() {
  const list = [];
  for (const id of state.selected) {
    const clip = state.doc.clipById.get(id);
    if (clip) list.push(clip);
  }
  return list;
}

export function selectedTrack() {
  return state.doc.trackById.get(state.selectedTrack) || null;
}

// The selection keeps only what still exists after a push.
export function pruneSelection() {
  for (const id of [...state.selected]) if (!state.doc.clipById.has(id)) state.selected.delete(id);
  if (state.selectedTrack && !state.doc.trackById.has(state.selectedTrack)) state.selectedTrack = "";
  const clip = focusClip();
  if (!clip || !clip.isMidi || state.selectedNote >= clip.notes.length) state.selectedNote = -1;
}

// The region the inspector and the piano roll follow: the last one selected.
export function focusClip() {
  let last = null;
  for (const id of state.selected) last = state.doc.clipById.get(id) || last;
  return last;
}

export function selectClip(id, add) {
  if (!add) state.selected.clear();
  if (add && state.selected.has(id)) state.selected.delete(id);
  else {
    state.selected.delete(id);
    state.selected.add(id);
  }
  const clip = state.doc.clipById.get(id);
  if (clip) state.selectedTrack = clip.trackId;
  state.selectedNote = -1;
  publish("selection");
}

export function selectTrack(id) {
  state.selectedTrack = id;
  state.selected.clear();
  state.selectedNote = -1;
  publish("selection");
}
