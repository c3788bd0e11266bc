// The page: connection, transport, tracks with waveforms, history and a command palette.
"use strict";

const pixelsPerBeat = 16;
const byId = (id) => document.getElementById(id);
let currentDocument = null;
let commandList = [];
let chosenCommand = null;

function report(text) {
  fetch("/__report/" + encodeURIComponent(text)).catch(() => {});
}

window.addEventListener("error", (e) => report("page error: " + e.message));

// Writes a text only when it changed: a write of the same text still makes the page lay out again.
function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function setConnection(state) {
  const badge = byId("connection");
  setText(badge, state);
  if (badge.className !== "badge " + state) badge.className = "badge " + state;
}

// Runs a native function; a closed connection shows in the badge.
function call(promise) {
  return promise.catch((error) => {
    setConnection("closed");
    throw error;
  });
}

function runCommand(name, args) {
  return call(window.veskCommand(name, args || {}));
}

// ---- pushes from the host

window.veskTransport = function (t) {
  setConnection("connected");
  const state = byId("transport");
  setText(state, t.recording ? "recording" : t.playing ? "playing" : "stopped");
  const className = "readout" + (t.playing ? " playing" : "");
  if (state.className !== className) state.className = className;
  setText(byId("play"), t.playing ? "Stop" : "Play");
  setText(byId("position"), t.seconds.toFixed(3) + " s | beat " + t.beats.toFixed(2));
};

window.veskDocumentChanged = function (doc) {
  showDocument(doc);
  refreshHistory();
};

window.veskEvent = function (name, payload) {
  if (name === "toast") byId("reply").textContent = String(payload);
};

window.veskDropHint = function (dragging) {
  byId("arrange").classList.toggle("dropping", dragging === true);
};

window.veskMenu = function (action, argument) {
  if (action === "palette") byId("filter").focus();
  if (action === "panel" && argument === "history") refreshHistory();
};

// ---- the document

function secondsPerBeat(doc) {
  const tempo = doc.timebase && doc.timebase.tempoMap && doc.timebase.tempoMap[0];
  const bpm = tempo && tempo.bpm > 0 ? tempo.bpm : 120;
  return 60 / bpm;
}

function showDocument(doc) {
  currentDocument = doc;
  const name = doc.meta && doc.meta.name ? doc.meta.name : "Untitled";
  byId("session").textContent = name + " | rev " + doc.revision + " | " + doc.device + " @ " + doc.sampleRate + " Hz";
  const holder = byId("tracks");
  holder.replaceChildren();
  const sources = new Map((doc.sources || []).map((s) => [s.id, s]));
  for (const track of doc.tracks || []) {
    const row = document.createElement("div");
    row.className = "track";
    row.dataset.trackId = track.id;
    const label = document.createElement("div");
    label.className = "name";
    label.textContent = track.name;
    const lane = document.createElement("div");
    lane.className = "lane";
    for (const clip of track.clips || []) lane.appendChild(regionElement(doc, clip, sources.get(clip.sourceId)));
    row.append(label, lane);
    holder.appendChild(row);
  }
}

function regionElement(doc, clip, source) {
  const box = document.createElement("div");
  box.className = "region";
  box.style.left = clip.start * pixelsPerBeat + "px";
  box.style.width = Math.max(2, clip.length * pixelsPerBeat) + "px";
  const canvas = document.createElement("canvas");
  const label = document.createElement("span");
  label.className = "label";
  label.textContent = clip.name;
  box.append(canvas, label);
  if (source && !clip.isMidi) {
    const start = clip.offset;
    const end = clip.offset + clip.length * secondsPerBeat(doc);
    const reversed = clip.reversed === true;
    requestAnimationFrame(() => drawWaveform(canvas, source.id, start, end, reversed));
  }
  return box;
}

// Peaks arrive as little-endian float32 triples: minimum, maximum, RMS. A reversed region plays
// the same span backwards, so its peaks are drawn from right to left.
async function drawWaveform(canvas, sourceId, start, end, reversed) {
  const width = Math.max(1, Math.min(20000, Math.round(canvas.clientWidth)));
  const height = Math.max(1, canvas.clientHeight);
  const url = "/__peaks?src=" + encodeURIComponent(sourceId) + "&c=" + width + "&s=" + start + "&e=" + end;
  const response = await fetch(url);
  if (!response.ok) return;
  const view = new DataView(await response.arrayBuffer());
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext("2d");
  const mid = height / 2;
  const buckets = Math.floor(view.byteLength / 12);
  for (let i = 0; i < buckets; ++i) {
    const min = view.getFloat32(i * 12, true);
    const max = view.getFloat32(i * 12 + 4, true);
    const rms = view.getFloat32(i * 12 + 8, true);
    const x = reversed ? width - 1 - i : i;
    g.fillStyle = "#8c80c8";
    g.fillRect(x, mid - max * mid, 1, Math.max(1, (max - min) * mid));
    g.fillStyle = "#e8cf9a";
    g.fillRect(x, mid - rms * mid, 1, Math.max(1, 2 * rms * mid));
  }
}

// ---- history

async function refreshHistory() {
  const tree = await runCommand("history.tree");
  const list = byId("history");
  list.replaceChildren();
  for (const entry of tree.entries || []) {
    const item = document.createElement("li");
    item.textContent = "\u00a0".repeat(entry.depth * 2) + entry.label;
    item.dataset.id = entry.id;
    item.className = (entry.current ? "current " : "") + (entry.onPath ? "onPath" : "");
    item.addEventListener("click", () => runCommand("history.goTo", { id: entry.id }));
    list.appendChild(item);
  }
  byId("undo").disabled = !tree.canUndo;
  byId("redo").disabled = !tree.canRedo;
}

// ---- command palette

function showCommands() {
  const filter = byId("filter").value.toLowerCase();
  const list = byId("commands");
  list.replaceChildren();
  for (const command of commandList) {
    if (filter && !(command.id + " " + command.label).toLowerCase().includes(filter)) continue;
    const item = document.createElement("li");
    item.dataset.id = command.id;
    if (chosenCommand === command.id) item.classList.add("chosen");
    const label = document.createElement("span");
    label.textContent = command.label + " (" + command.id + ")";
    const shortcut = document.createElement("span");
    shortcut.className = "shortcut";
    shortcut.textContent = command.shortcut;
    item.append(label, shortcut);
    item.addEventListener("click", () => {
      chosenCommand = command.id;
      byId("chosen").textContent = command.label + " (" + command.id + ")";
      showCommands();
    });
    list.appendChild(item);
  }
}

async function runChosen() {
  const out = byId("reply");
  if (!chosenCommand) {
    out.textContent = "choose a command first";
    return;
  }
  let args;
  try {
    args = JSON.parse(byId("args").value || "{}");
  } catch (e) {
    out.textContent = "arguments are not JSON: " + e.message;
    return;
  }
  const reply = await runCommand(chosenCommand, args);
  out.textContent = JSON.stringify(reply, null, 2);
}

// ---- start

function start() {
  if (typeof window.veskCommand !== "function") {
    setConnection("closed");
    return;
  }
  byId("play").addEventListener("click", () => runCommand("transport.play"));
  byId("toStart").addEventListener("click", () => runCommand("transport.toStart"));
  byId("undo").addEventListener("click", () => runCommand("history.undo"));
  byId("redo").addEventListener("click", () => runCommand("history.redo"));
  byId("run").addEventListener("click", runChosen);
  byId("filter").addEventListener("input", showCommands);
  call(window.veskGetDocument()).then(showDocument);
  call(window.veskGetCommands()).then((list) => {
    commandList = list;
    showCommands();
  });
  refreshHistory();
}

start();
