// Wiring: the host's pushes come in here and nowhere else; the modules draw from the state.
import { state, readDocument, pruneSelection, publish, subscribe } from "./state.js";
import { byId, setText, setAttr, isObject, num, str } from "./util.js";
import * as bridge from "./bridge.js";
import * as arrange from "./arrange.js";
import * as transport from "./transport.js";
import * as inspector from "./properties.js";
import * as editors from "./editors.js";
import * as panels from "./panels.js";
import * as actions from "./actions.js";
import { toast, setStatus, setConnection, showProgress } from "./ui.js";

function guard(fn) {
  return function (...args) {
    try {
      return fn(...args);
    } catch (e) {
      console.error(e);
      bridge.report("page error: " + (e && e.message));
    }
  };
}

let lastRevision = null;
function showDocument(raw) {
  if (!isObject(raw)) return;
  const doc = readDocument(raw);
  const first = lastRevision === null;
  lastRevision = doc.revision;
  const tempoChanged = doc.bpm !== state.doc.bpm || doc.num !== state.doc.num;
  state.doc = doc;
  pruneSelection();
  document.documentElement.dataset.revision = String(doc.revision);
  setText(byId("sessionName"), (doc.name || "Untitled") + (doc.file ? " \u2014 " + doc.file : "") + " \u00b7 " + round1(doc.bpm) + " BPM " + doc.num + "/" + doc.den);
  setStatus({ device: doc.device, rate: doc.sampleRate });
  arrange.layout(true);
  if (tempoChanged) transport.onView();
  publish("document");
  transport.refreshLoop();
}

const round1 = (v) => Math.round(v * 10) / 10;

window.veskDocumentChanged = guard((doc) => {
  setConnection("connected");
  showDocument(doc);
});

window.veskTransport = guard((t) => {
  if (byId("connection").textContent !== "connected") setConnection("connected");
  transport.onTransport(t);
});

window.veskEvent = guard((name, payload) => {
  switch (name) {
    case "toast":
      toast(str(payload, "(empty message)"));
      break;
    case "audioDevice":
      setStatus({ device: str(payload) });
      break;
    case "midiDevices":
      setStatus({ midi: Math.max(0, Math.round(num(payload))) });
      break;
    case "padHit":
      editors.onPadHit(payload);
      break;
    case "progress":
      showProgress(payload);
      break;
    default:
      break;
  }
});

window.veskMenu = guard((action, argument) => {
  const result = actions.menu(action, argument);
  if (result && typeof result.catch === "function") result.catch((e) => console.error(e));
});

window.veskDropHint = guard((dragging) => panels.onDropHint(dragging));

// The badge goes to "closed" when a call is refused or pushes stop and a probe finds no answer.
function watchConnection() {
  bridge.on("closed", () => setConnection("closed"));
  setInterval(async () => {
    if (performance.now() - transport.lastPush() < 1500) return;
    setConnection((await bridge.probe()) ? "connected" : "closed");
  }, 1000);
}

function wireButtons() {
  byId("record").addEventListener("click", () => actions.record());
  byId("undo").addEventListener("click", async () => {
    await bridge.command("history.undo");
    panels.refreshHistory();
  });
  byId("redo").addEventListener("click", async () => {
    await bridge.command("history.redo");
    panels.refreshHistory();
  });
  byId("addAudio").addEventListener("click", () => bridge.command("track.add", { name: "" }));
  byId("addKit").addEventListener("click", () => bridge.command("track.addInstrument", { name: "", instrument: "sampler" }));
  byId("addSynth").addEventListener("click", () => bridge.command("track.addInstrument", { name: "Synth", instrument: "synth" }));
  byId("addMidi").addEventListener("click", () => {
    if (!state.selectedTrack) return toast("Select a track first (click its header).", "error");
    bridge.command("clip.addMidi", { trackId: state.selectedTrack });
  });
  byId("zoomIn").addEventListener("click", () => actions.zoom(1.5));
  byId("zoomOut").addEventListener("click", () => actions.zoom(1 / 1.5));
  byId("zoomFit").addEventListener("click", () => actions.zoomFit());
  byId("snap").addEventListener("click", () => {
    state.snap = !state.snap;
    setAttr(byId("snap"), "aria-pressed", String(state.snap));
  });
  document.addEventListener("keydown", guard(actions.onKey));
  byId("scroller").addEventListener("wheel", (e) => {
    if (!e.ctrlKey) return;
    e.preventDefault();
    const rect = byId("scroller").getBoundingClientRect();
    actions.zoom(e.deltaY < 0 ? 1.25 : 0.8, (e.clientX - rect.left + arrange.scrollLeft()) / state.ppb);
  }, { passive: false });
}

async function start() {
  let skin = "dark";
  try {
    skin = localStorage.getItem("vesk.skin") || "dark";
  } catch (e) {
    /* no storage: the default skin */
  }
  document.documentElement.dataset.skin = skin === "light" ? "light" : "dark";
  document.documentElement.dataset.ppb = String(state.ppb);
  arrange.init();
  transport.init();
  inspector.init();
  editors.init();
  panels.init();
  actions.setPanels(panels);
  wireButtons();
  bridge.on("error", (text) => toast(text, "error"));
  // No push carries the loop: it is asked for after every document push (the menu's and a
  // script's commands are followed by one) and after every transport command sent in the page.
  const loopMayChange = (name) => {
    if (name.startsWith("transport.") && name !== "transport.loopStatus" && name !== "transport.play") transport.refreshLoop();
  };
  bridge.on("sent", loopMayChange);
  bridge.on("other", loopMayChange);
  bridge.watchOtherCalls();
  subscribe("view", guard(() => transport.onView()));
  subscribe("selection", guard(() => arrange.requestRender()));
  subscribe("transportState", guard(() => transport.refreshLoop()));
  window.addEventListener("error", (e) => bridge.report("page error: " + e.message));
  window.addEventListener("unhandledrejection", (e) => bridge.report("page error: " + (e.reason && e.reason.message)));
  if (!bridge.available()) {
    setConnection("closed");
    toast("The page is not connected to the host.", "error");
    return;
  }
  watchConnection();
  const [doc, commands] = await Promise.all([bridge.getDocument(), bridge.getCommands()]);
  state.commands = commands.filter(isObject);
  actions.mapShortcuts(state.commands);
  if (doc) {
    setConnection("connected");
    guard(showDocument)(doc);
  }
  panels.show("inspector");
  const status = await bridge.command("audio.status", {}, { quiet: true });
  if (status.ok !== false) setStatus({ device: str(status.device, state.doc.device), rate: num(status.sampleRate, state.doc.sampleRate), midi: Math.round(num(status.midiInputs)) });
  panels.refreshHistory();
}

start();
