// Transport: buttons, position readout, the ruler (click seeks, drag sets the loop) and the
// overlay with the playhead and the loop, moved each frame without laying out the lanes.
import { state, publish } from "./state.js";
import { byId, setAttr, setText, num, bool, isObject } from "./util.js";
import { snapBeat, rulerStep, barsBeats, formatSeconds } from "./timeline.js";
import * as arrange from "./arrange.js";
import * as bridge from "./bridge.js";

let ruler, overlay, playhead, loopBox;
let lastShownX = NaN;
let lastPushAt = 0;
let follow = true;
let rulerColours = null; // read once per skin
let rulerSize = { w: 0, h: 0 }; // from the resize observer, so drawing reads no layout
let rulerDrawn = ""; // what the ruler shows: it is drawn again only when that changes

export function forgetColours() {
  rulerColours = null;
  rulerDrawn = "";
}

export function init() {
  ruler = byId("ruler");
  overlay = byId("overlay");
  playhead = byId("playhead");
  loopBox = byId("loop");
  byId("play").addEventListener("click", play);
  byId("stop").addEventListener("click", stop);
  byId("toStart").addEventListener("click", () => bridge.command("transport.toStart"));
  byId("loopButton").addEventListener("click", toggleLoop);
  byId("returnOnStop").addEventListener("change", async (e) => {
    await bridge.command("transport.setReturnOnStop", { on: e.target.checked });
    refreshLoop();
  });
  initRuler();
  new ResizeObserver(() => {
    rulerSize = { w: ruler.clientWidth, h: ruler.clientHeight }; // layout is clean while observers run
    drawRuler();
  }).observe(ruler);
  requestAnimationFrame(frame);
}

export async function play() {
  if (!state.transport.playing) await bridge.command("transport.play");
}

export async function stop() {
  if (state.transport.playing) await bridge.command("transport.play");
  else await bridge.command("transport.toStart");
}

export async function toggleLoop() {
  await bridge.command("transport.toggleLoop");
  refreshLoop();
}

export async function refreshLoop() {
  const reply = await bridge.command("transport.loopStatus", {}, { quiet: true });
  if (!isObject(reply) || reply.ok !== true) return;
  state.loop = { looping: bool(reply.looping), startBeats: num(reply.startBeats), endBeats: num(reply.endBeats), returnOnStop: reply.returnOnStop !== false };
  setAttr(byId("loopButton"), "aria-pressed", String(state.loop.looping));
  byId("returnOnStop").checked = state.loop.returnOnStop;
  placeLoop();
}

// A transport push: six numbers every 16 ms. Only the readout and the overlay follow it.
export function onTransport(t) {
  if (!isObject(t)) return;
  lastPushAt = performance.now();
  const was = state.transport;
  state.transport = { playing: bool(t.playing), recording: bool(t.recording), seconds: num(t.seconds), beats: num(t.beats),
    inputDb: num(t.inputDb, -100), at: lastPushAt };
  if (was.playing !== state.transport.playing || was.recording !== state.transport.recording) {
    document.documentElement.classList.toggle("playing", state.transport.playing);
    setAttr(byId("record"), "aria-pressed", String(state.transport.recording));
    byId("record").classList.toggle("on", state.transport.recording);
    byId("play").classList.toggle("on", state.transport.playing);
    if (state.transport.playing) follow = true;
    publish("transportState");
  }
  setText(byId("position"), barsBeats(state.transport.beats) + " | " + formatSeconds(state.transport.seconds));
}

export const lastPush = () => lastPushAt;

// The playhead beat now, moved on from the last push at the tempo while playing.
function beatsNow(now) {
  const t = state.transport;
  if (!t.playing) return t.beats;
  const ahead = Math.min(0.25, Math.max(0, (now - t.at) / 1000));
  return t.beats + (ahead * state.doc.bpm) / 60;
}

function frame(now) {
  requestAnimationFrame(frame);
  const beats = beatsNow(now);
  const left = arrange.scrollLeft();
  const vw = arrange.viewWidth();
  let x = beats * state.ppb - left;
  if (state.transport.playing && follow && vw > 0 && (x > vw - 8 || x < 0)) {
    arrange.setScrollLeft(beats * state.ppb - 16);
    x = beats * state.ppb - arrange.scrollLeft();
  }
  const shown = Math.round(x * 2) / 2;
  if (shown !== lastShownX) {
    lastShownX = shown;
    playhead.style.transform = "translateX(" + shown + "px)";
    playhead.style.visibility = shown < -2 || shown > vw + 2 ? "hidden" : "visible";
    playhead.dataset.beats = beats.toFixed(3);
  }
}

// Called when the view scrolled or zoomed.
export function onView() {
  lastShownX = NaN;
  drawRuler();
  placeLoop();
}

function placeLoop() {
  const l = state.loop;
  if (!l.looping || !(l.endBeats > l.startBeats)) {
    loopBox.hidden = true;
    return;
  }
  loopBox.hidden = false;
  const left = arrange.scrollLeft();
  loopBox.style.transform = "translateX(" + (l.startBeats * state.ppb - left) + "px)";
  loopBox.style.width = Math.max(1, (l.endBeats - l.startBeats) * state.ppb) + "px";
  loopBox.dataset.start = l.startBeats.toFixed(3);
  loopBox.dataset.end = l.endBeats.toFixed(3);
}

export function drawRuler() {
  if (!ruler) return;
  const { w, h } = rulerSize;
  if (!w || !h) return;
  setAttr(ruler, "aria-valuenow", state.transport.beats.toFixed(2));
  setAttr(ruler, "aria-valuemax", String(Math.ceil(Math.max(state.doc.endBeat, state.transport.beats))));
  const left = arrange.scrollLeft();
  const drawn = [w, h, window.devicePixelRatio, left, state.ppb, state.doc.num].join("|");
  if (drawn === rulerDrawn) return;
  rulerDrawn = drawn;
  const dpr = window.devicePixelRatio || 1;
  if (ruler.width !== Math.round(w * dpr)) ruler.width = Math.round(w * dpr);
  if (ruler.height !== Math.round(h * dpr)) ruler.height = Math.round(h * dpr);
  const g = ruler.getContext("2d");
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  if (!rulerColours) {
    const style = getComputedStyle(document.documentElement);
    rulerColours = { bg: style.getPropertyValue("--ruler").trim() || "#222", dim: style.getPropertyValue("--dim").trim(), text: style.getPropertyValue("--text").trim() };
  }
  const style = rulerColours;
  g.fillStyle = style.bg;
  g.fillRect(0, 0, w, h);
  const labelStep = rulerStep(56);
  const tickStep = rulerStep(10);
  const perBar = state.doc.num;
  g.fillStyle = style.dim;
  for (let b = Math.floor(left / state.ppb / tickStep) * tickStep; b * state.ppb - left < w; b += tickStep) {
    const x = Math.round(b * state.ppb - left) + 0.5;
    const big = Math.abs(b / labelStep - Math.round(b / labelStep)) < 1e-6;
    g.fillRect(x, big ? h * 0.35 : h * 0.7, 1, h);
  }
  g.fillStyle = style.text;
  g.font = "11px system-ui, sans-serif";
  for (let b = Math.floor(left / state.ppb / labelStep) * labelStep; b * state.ppb - left < w; b += labelStep) {
    const x = b * state.ppb - left;
    const bar = Math.floor(b / perBar) + 1;
    const beat = b - (bar - 1) * perBar;
    const text = Math.abs(beat) < 1e-6 ? String(bar) : bar + "." + (Math.floor(beat) + 1) + (beat % 1 ? "." + Math.round((beat % 1) * 100) : "");
    g.fillText(text, x + 3, 12);
  }
}

function initRuler() {
  let down = null;
  const beatAt = (e) => Math.max(0, (e.clientX - ruler.getBoundingClientRect().left + arrange.scrollLeft()) / state.ppb);
  ruler.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    down = { x: e.clientX, beat: beatAt(e), moved: false };
    ruler.setPointerCapture(e.pointerId);
    e.preventDefault();
  });
  ruler.addEventListener("pointermove", (e) => {
    if (!down) return;
    if (Math.abs(e.clientX - down.x) > 4) down.moved = true;
    if (!down.moved) return;
    const a = snapBeat(down.beat, e.altKey), b = snapBeat(beatAt(e), e.altKey);
    state.loop = { ...state.loop, looping: true, startBeats: Math.min(a, b), endBeats: Math.max(a, b) };
    placeLoop();
  });
  const end = async (e) => {
    const d = down;
    down = null;
    if (!d || e.type === "pointercancel") return;
    if (d.moved) {
      const a = snapBeat(d.beat, e.altKey), b = snapBeat(beatAt(e), e.altKey);
      await bridge.command("transport.setLoop", { startBeats: Math.min(a, b), endBeats: Math.max(a, b) });
      refreshLoop();
    } else {
      follow = false;
      await bridge.command("transport.seekBeats", { beats: d.beat });
      follow = true;
    }
  };
  ruler.addEventListener("pointerup", end);
  ruler.addEventListener("pointercancel", end);
  ruler.addEventListener("keydown", (e) => {
    const step = e.key === "ArrowRight" ? 1 : e.key === "ArrowLeft" ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    e.stopPropagation();
    bridge.command("transport.seekBeats", { beats: Math.max(0, Math.round(state.transport.beats) + step) });
  });
  ruler.tabIndex = 0;
}
