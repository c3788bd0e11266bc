// What menu actions, shortcuts and buttons do: built from the host's commands only.
import { state, selectedClips, selectedTrack, focusClip, publish, secondsPerBeat } from "./state.js";
import { clamp, typingTarget } from "./util.js";
import * as bridge from "./bridge.js";
import * as arrange from "./arrange.js";
import * as transport from "./transport.js";
import { toast } from "./ui.js";
import { forgetOtherZooms } from "./peaks.js";

let panels = null;
export function setPanels(p) {
  panels = p;
}

export async function split() {
  const clips = selectedClips();
  if (!clips.length) return toast("Select a region to split at the playhead.", "error");
  const at = state.transport.beats;
  const inside = clips.filter((c) => at > c.start + 0.01 && at < c.start + c.length - 0.01);
  for (const c of inside.length ? inside : clips) await bridge.command("clip.split", { id: c.id });
}

export async function remove() {
  const clips = selectedClips();
  if (!clips.length) return toast("Select a region to delete.", "error");
  for (const c of clips) await bridge.command("clip.delete", { id: c.id });
  state.selected.clear();
  publish("selection");
}

// The new region a command appended to a track: the last one whose id was not there before.
async function newClipOn(trackId, before) {
  const doc = await bridge.getDocument();
  const tracks = doc && Array.isArray(doc.tracks) ? doc.tracks : [];
  const track = tracks.find((t) => t && t.id === trackId);
  const clips = track && Array.isArray(track.clips) ? track.clips : [];
  for (let i = clips.length - 1; i >= 0; --i) if (clips[i] && !before.has(clips[i].id)) return clips[i];
  return null;
}

// A copy right after the region, made of the commands the host offers; each is a history point.
export async function duplicate() {
  const clips = selectedClips();
  if (!clips.length) return toast("Select a region to duplicate.", "error");
  for (const clip of clips) await duplicateOne(clip);
}

async function duplicateOne(clip) {
  const track = state.doc.trackById.get(clip.trackId);
  if (!track) return;
  const before = new Set(track.clips.map((c) => c.id));
  const end = clip.start + clip.length;
  let points = 0;
  const run = async (name, args) => {
    const reply = await bridge.command(name, args);
    if (reply.ok) points++;
    return reply.ok === true;
  };
  let copy;
  if (clip.isMidi) {
    // The new region lands at the playhead's bar; the trim below puts it right after the original.
    const made = await run("clip.addMidi", { trackId: track.id });
    if (!made || !(copy = await newClipOn(track.id, before))) return;
    await run("clip.trim", { id: copy.id, start: end, length: clip.length });
    if (copy.name !== clip.name) await run("clip.rename", { id: copy.id, name: clip.name });
    for (const n of clip.notes) await run("note.add", { clipId: copy.id, pitch: n.pitch, start: n.start, length: n.length, velocity: n.velocity });
  } else {
    const source = state.doc.sourceById.get(clip.sourceId);
    if (!source) return toast("This region has no source audio to copy.", "error");
    // A trim of the left edge moves the offset with it, so the copy is imported that far before its
    // place and trimmed there; when that would lie before beat 0 it is trimmed at 0 and moved.
    const offsetBeats = Math.max(0, clip.offset) / secondsPerBeat();
    const importAt = end - offsetBeats;
    const direct = importAt >= 0;
    if (!(await run("file.import", { path: source.path, trackId: track.id, start: direct ? importAt : 0 }))) return;
    if (!(copy = await newClipOn(track.id, before))) return;
    await run("clip.trim", { id: copy.id, start: direct ? end : offsetBeats, length: clip.length });
    if (!direct) await run("clip.move", { id: copy.id, start: end });
    if (copy.name !== clip.name) await run("clip.rename", { id: copy.id, name: clip.name });
    if (clip.gainDb !== 0) await run("clip.gain", { id: copy.id, gainDb: clip.gainDb });
    if (clip.fadeIn > 0 || clip.fadeOut > 0) await run("clip.fade", { id: copy.id, fadeIn: clip.fadeIn, fadeOut: clip.fadeOut });
    if (clip.reversed) await run("clip.reverse", { id: copy.id, reversed: true });
    if (clip.normalized) await run("clip.normalize", { id: copy.id, normalized: true });
  }
  toast("Duplicated " + (clip.name || "region") + ": " + points + " history point" + (points === 1 ? "" : "s"));
}

export async function record() {
  if (state.transport.recording) return said(await bridge.command("record.stop"));
  if (!state.doc.tracks.some((t) => t.recordArm)) return toast("No track is armed for recording: press Arm on a track header first.", "error");
  return said(await bridge.command("record.start"));
}

// Shows the message of a reply that has one to tell (errors are shown by the bridge listener).
function said(reply) {
  if (reply && reply.ok === true && typeof reply.message === "string" && reply.message) toast(reply.message);
  return reply;
}

export function zoom(factor, anchorBeat) {
  const vw = arrange.viewWidth();
  const anchor = anchorBeat === undefined ? (arrange.scrollLeft() + vw / 2) / state.ppb : anchorBeat;
  const screenX = anchor * state.ppb - arrange.scrollLeft();
  setZoom(state.ppb * factor);
  arrange.render(true);
  arrange.setScrollLeft(anchor * state.ppb - screenX);
}

export function setZoom(ppb) {
  state.ppb = Math.round(clamp(ppb, 0.5, 960) * 1000) / 1000;
  document.documentElement.dataset.ppb = String(state.ppb);
  forgetOtherZooms();
  arrange.requestRender(true);
  publish("zoom");
}

export function zoomFit() {
  const vw = Math.max(100, arrange.viewWidth());
  const end = Math.max(state.doc.endBeat, state.doc.num * 4);
  setZoom((vw - 24) / end);
  arrange.render(true);
  arrange.setScrollLeft(0);
}

export function setSkin(skin) {
  if (skin !== "light" && skin !== "dark") return;
  document.documentElement.dataset.skin = skin;
  try {
    localStorage.setItem("vesk.skin", skin);
  } catch (e) {
    /* storage may be off; the skin still applies */
  }
  arrange.readColours();
  arrange.requestRender(true);
  transport.forgetColours();
  transport.drawRuler();
  publish("skin");
}

export async function health() {
  if (panels) {
    panels.show("health");
    await panels.runHealth();
  }
}

// Menu actions pushed by the host; every one is performed here.
export function menu(action, argument) {
  const a = typeof action === "string" ? action : "";
  const arg = typeof argument === "string" ? argument : "";
  switch (a) {
    case "split": return split();
    case "delete": return remove();
    case "duplicate": return duplicate();
    case "record": return record();
    case "zoomIn": return zoom(1.5);
    case "zoomOut": return zoom(1 / 1.5);
    case "zoomFit": return zoomFit();
    case "panel":
      if (panels && ["history", "inspector", "browser", "health", "assist"].includes(arg)) return panels.show(arg);
      return toast("There is no panel named " + (arg || "(none)"), "error");
    case "toggleConsole": return panels && panels.toggleConsole();
    case "skin": return setSkin(arg);
    case "health": return health();
    case "palette": return panels && panels.focusPalette();
    default: return toast("The page has no action " + (a || "(none)"), "error");
  }
}

// Shortcut texts as the command list gives them ("Ctrl+Shift+Z") -> command ids.
const pageShortcuts = new Map();
export function mapShortcuts(commands) {
  pageShortcuts.clear();
  for (const c of commands) if (c && typeof c.shortcut === "string" && c.shortcut) pageShortcuts.set(c.shortcut.toLowerCase(), c.id);
}

function shortcutText(e) {
  let key = e.key;
  if (key === " ") key = "Space";
  if (key === "Delete" || key === "Backspace") key = "Del";
  if (key.length === 1) key = key.toUpperCase();
  const parts = [];
  if (e.ctrlKey || e.metaKey) parts.push("Ctrl");
  if (e.shiftKey && key.length > 1 || e.shiftKey && (e.ctrlKey || e.metaKey)) parts.push("Shift");
  if (e.altKey) parts.push("Alt");
  parts.push(key);
  return parts.join("+").toLowerCase();
}

// Commands whose shortcut the page handles itself, through the selection or the transport state.
const special = {
  "transport.play": () => bridge.command("transport.play"),
  "clip.split": split,
  "clip.delete": remove,
  "transport.record": record,
  "track.add": () => bridge.command("track.add", { name: "" }),
  "history.undo": () => bridge.command("history.undo"),
  "history.redo": () => bridge.command("history.redo"),
  "transport.toggleLoop": () => transport.toggleLoop(),
};

export function onKey(e) {
  if (e.defaultPrevented || typingTarget(e.target)) return;
  const target = e.target instanceof Element ? e.target : null;
  const onButton = target && (target.tagName === "BUTTON" || (target.tagName === "INPUT" && target.type !== "range"));
  if (onButton && (e.key === " " || e.key === "Enter")) return; // the control's own activation
  if (target && target.closest("#padgrid") && !e.ctrlKey && !e.metaKey) return; // the pads own their keys
  if (target && target.closest("#pianoroll") && (e.key === "Delete" || e.key === "Backspace")) return;
  const text = shortcutText(e);
  let id = pageShortcuts.get(text);
  if (!id && text === "ctrl+y") id = "history.redo";
  if (!id && (text === "+" || text === "=")) return run(e, () => zoom(1.5));
  if (!id && text === "-") return run(e, () => zoom(1 / 1.5));
  if (!id) return;
  if (target && target.tagName === "INPUT" && target.type === "range" && /^(arrow|home|end|page)/.test(e.key.toLowerCase())) return;
  run(e, special[id] || (async () => said(await bridge.command(id, {}))));
}

function run(e, fn) {
  e.preventDefault();
  fn();
}

// The arguments a palette command gets from the selection.
export function contextArgs(id) {
  const clip = focusClip();
  const track = selectedTrack();
  const args = {};
  if (id.startsWith("clip.") && clip) args.id = clip.id;
  if (id.startsWith("note.") && clip) args.clipId = clip.id;
  if (id === "track.set" && track) args.id = track.id;
  if (track) args.trackId = track.id;
  if (clip && clip.sourceId && id.startsWith("audio.")) args.sourceId = clip.sourceId;
  return args;
}

export { selectedTrack };
