// The properties panel: the selected region's or track's settings, one command per change.
import { state, focusClip, selectedTrack, subscribe } from "./state.js";
import { el, byId, num, str, arr, isObject, fileName, round } from "./util.js";
import * as bridge from "./bridge.js";
import { setArm, dbText, panLabel, fadeShape, fadeEdit } from "./arrange.js";
import { toast } from "./ui.js";

let root;
let shownKey = "";
let pendingRebuild = false;
let inputs = null; // record input names
let instruments = null; // catalogue
let pluginNames = null;
const params = new Map(); // plugin id -> parameter reply, while shown
const normalizeResults = new Map(); // clip id -> text

export function init() {
  root = byId("inspector");
  root.addEventListener("focusout", () => {
    setTimeout(() => {
      if (pendingRebuild && !root.contains(document.activeElement)) refresh(true);
    }, 0);
  });
  subscribe("selection", () => refresh(true));
  subscribe("document", () => refresh(false));
}

export function refresh(force) {
  if (!root) return;
  const clip = focusClip();
  const track = clip ? null : selectedTrack();
  // With nothing selected there is nothing a push could change.
  const key = clip ? "c:" + clip.id + ":" + state.doc.revision : track ? "t:" + track.id + ":" + state.doc.revision : "none";
  if (!force && key === shownKey) return;
  if (!force && root.contains(document.activeElement) && document.activeElement !== root) {
    pendingRebuild = true;
    return;
  }
  pendingRebuild = false;
  shownKey = key;
  const body = clip ? regionView(clip) : track ? trackView(track) : emptyView();
  root.replaceChildren(el("h2", {}, "Inspector"), body);
}

function emptyView() {
  return el("p", { class: "hint" }, "Select a region or a track header to see its properties here.");
}

const field = (label, control, extra) => el("label", { class: "field" }, el("span", {}, label), control, extra || null);

function numberInput(label, value, step, onChange, attrs = {}) {
  const input = el("input", { type: "number", step: String(step), value: String(round(value, 3)), "aria-label": label, ...attrs });
  input.addEventListener("change", () => {
    const v = parseFloat(input.value);
    if (isFinite(v)) onChange(v);
  });
  return field(label, input);
}

function regionView(clip) {
  const box = el("div", { class: "inspector-body" });
  box.append(el("h3", {}, clip.isMidi ? "MIDI region" : "Audio region"));
  const name = el("input", { type: "text", value: clip.name, "aria-label": "Region name" });
  name.addEventListener("change", () => bridge.command("clip.rename", { id: clip.id, name: name.value }));
  box.append(field("Name", name));
  box.append(el("p", { class: "readout" }, "Start beat " + round(clip.start, 3) + ", length " + round(clip.length, 3) + " beats"));
  if (!clip.isMidi) {
    const gain = el("input", { type: "range", min: "-24", max: "24", step: "0.1", value: String(clip.gainDb), "aria-label": "Region gain" });
    const gainText = el("span", { class: "value" }, dbText(clip.gainDb));
    gain.addEventListener("input", () => (gainText.textContent = dbText(parseFloat(gain.value))));
    gain.addEventListener("change", () => bridge.command("clip.gain", { id: clip.id, gainDb: parseFloat(gain.value) }));
    box.append(field("Gain", gain, gainText));
  }
  box.append(...fadeFields(clip));
  if (!clip.isMidi) {
    const reversed = el("input", { type: "checkbox", checked: clip.reversed, "aria-label": "Reversed" });
    reversed.addEventListener("change", () => bridge.command("clip.reverse", { id: clip.id, reversed: reversed.checked }));
    box.append(el("label", { class: "check" }, reversed, " Reversed"));
    const result = el("p", { class: "readout", "aria-live": "polite" }, normalizeResults.get(clip.id) ||
      (clip.normalized ? "Normalised: " + round(clip.normalizeGainDb, 1) + " dB applied" : ""));
    const normalize = el("button", { type: "button" }, clip.normalized ? "Normalize off" : "Normalize");
    normalize.addEventListener("click", async () => {
      const reply = await bridge.command("clip.normalize", { id: clip.id, normalized: !clip.normalized });
      if (reply.ok && reply.normalized === true) {
        normalizeResults.set(clip.id, "Peak " + round(num(reply.peakDb), 1) + " dBFS, applied " + round(num(reply.appliedDb), 1) + " dB");
      } else if (reply.ok) normalizeResults.delete(clip.id);
      refresh(true);
    });
    box.append(el("div", { class: "row" }, normalize), result);
    box.append(analysisView(clip));
  } else {
    const grid = el("select", { "aria-label": "Quantise grid" },
      ...[["1", "1 beat"], ["0.5", "1/2 beat"], ["0.25", "1/4 beat"], ["0.125", "1/8 beat"]].map(([v, t]) => el("option", { value: v, selected: v === "0.25" }, t)));
    const quantise = el("button", { type: "button" }, "Quantise");
    quantise.addEventListener("click", () => bridge.command("clip.quantise", { id: clip.id, grid: parseFloat(grid.value) }));
    box.append(field("Quantise grid", grid), el("div", { class: "row" }, quantise));
    box.append(el("p", { class: "readout" }, clip.notes.length + " notes; edit them in the piano roll below."));
  }
  return box;
}

// A part of a split region shows its own share of each fade, and where the whole fade goes on.
function fadeFields(clip) {
  const f = fadeShape(clip);
  const split = clip.fadeInBefore > 0 || clip.fadeOutAfter > 0;
  const own = split ? { in: f.shownIn, out: f.shownOut } : { in: clip.fadeIn, out: clip.fadeOut };
  const edit = (which) => (v) => bridge.command("clip.fade", fadeEdit(clip, which, Math.max(0, v)));
  const fields = [numberInput("Fade in", own.in, 0.25, edit("in"), { min: "0" }), numberInput("Fade out", own.out, 0.25, edit("out"), { min: "0" })];
  if (!split) return fields;
  const beats = (v) => round(v, 3) + (round(v, 3) === 1 ? " beat" : " beats");
  const eps = 1e-9;
  // Where a fade over [from, to] (beats from the part's start) lies, when it is not all inside.
  const where = (name, from, to) => {
    if (!(to > from) || (from > -eps && to < clip.length + eps)) return "";
    const head = "The region's " + name + " (" + beats(to - from) + " in all) ";
    if (to <= eps) return head + "lies before this part.";
    if (from >= clip.length - eps) return head + "lies after this part.";
    const parts = [];
    if (from < -eps) parts.push("starts " + beats(-from) + " before this part");
    if (to > clip.length + eps) parts.push("ends " + beats(to - clip.length) + " after " + (parts.length ? "it" : "this part"));
    return head + parts.join(" and ") + ".";
  };
  const notes = [where("fade-in", f.inFrom, f.inTo), where("fade-out", f.outFrom, f.outTo)].filter(Boolean);
  if (notes.length) fields.push(el("p", { class: "readout fade-span" }, notes.join(" ") + " A fade set here starts and ends inside this part."));
  return fields;
}

function analysisView(clip) {
  const box = el("div", { class: "subsection" }, el("h3", {}, "Analysis"));
  const source = state.doc.sourceById.get(clip.sourceId);
  if (!source) {
    box.append(el("p", { class: "hint" }, "No source audio."));
    return box;
  }
  const result = state.analysis.get(source.id);
  const analyse = el("button", { type: "button" }, "Analyse");
  analyse.addEventListener("click", async () => {
    analyse.disabled = true;
    const reply = await bridge.command("audio.analyse", { sourceId: source.id });
    const sections = await bridge.command("audio.sections", { sourceId: source.id }, { quiet: true });
    if (isObject(reply) && reply.ok === false && reply.note) toast("Analysis: " + str(reply.note), "error");
    state.analysis.set(source.id, {
      ok: reply.ok === true, bpm: num(reply.bpm), confidence: num(reply.bpmConfidence), alternate: num(reply.bpmAlternate),
      key: str(reply.key), keyConfidence: num(reply.keyConfidence), note: str(reply.note),
      sections: arr(sections.sections).filter(isObject).map((s) => ({ start: num(s.start), end: num(s.end), label: str(s.label), level: num(s.level) })),
    });
    refresh(true);
    import("./arrange.js").then((a) => a.layout());
  });
  box.append(el("div", { class: "row" }, analyse));
  if (result) {
    const lines = [];
    if (result.ok) {
      lines.push("Tempo " + round(result.bpm, 1) + " BPM (confidence " + round(result.confidence, 2) + (result.alternate ? ", or " + round(result.alternate, 1) : "") + ")");
      lines.push("Key " + (result.key || "unknown") + " (confidence " + round(result.keyConfidence, 2) + ")");
    } else lines.push(result.note || "No result");
    lines.push(result.sections.length + " sections" + (result.sections.length ? ": " + result.sections.map((s) => s.label).filter(Boolean).join(", ") : ""));
    for (const line of lines) box.append(el("p", { class: "readout" }, line));
    if (result.ok && result.bpm > 0) {
      const apply = el("button", { type: "button" }, "Apply tempo");
      apply.addEventListener("click", () => bridge.command("audio.applyTempo", { bpm: result.bpm }));
      box.append(el("div", { class: "row" }, apply));
    }
  }
  return box;
}

function set(track, prop, value) {
  return bridge.command("track.set", { id: track.id, prop, value });
}

function trackView(track) {
  const box = el("div", { class: "inspector-body" });
  box.append(el("h3", {}, track.kind === "instrument" ? "Instrument track" : "Audio track"));
  const name = el("input", { type: "text", value: track.name, "aria-label": "Track name" });
  name.addEventListener("change", () => set(track, "name", name.value));
  box.append(field("Name", name));
  const hue = el("input", { type: "range", min: "0", max: "6", step: "1", value: String(track.hue), "aria-label": "Colour" });
  hue.addEventListener("change", () => set(track, "hue", parseInt(hue.value, 10)));
  box.append(field("Colour", hue, el("span", { class: "swatch big", style: "background: var(--hue" + track.hue + ")" })));
  const volume = el("input", { type: "range", min: "-60", max: "12", step: "0.1", value: String(track.volumeDb), "aria-label": "Volume" });
  const volText = el("span", { class: "value" }, dbText(track.volumeDb));
  volume.addEventListener("input", () => (volText.textContent = dbText(parseFloat(volume.value))));
  volume.addEventListener("change", () => set(track, "volumeDb", parseFloat(volume.value)));
  box.append(field("Volume", volume, volText));
  const pan = el("input", { type: "range", min: "-1", max: "1", step: "0.01", value: String(track.pan), "aria-label": "Pan" });
  const panText = el("span", { class: "value" }, panLabel(track.pan));
  pan.addEventListener("input", () => (panText.textContent = panLabel(parseFloat(pan.value))));
  pan.addEventListener("change", () => set(track, "pan", parseFloat(pan.value)));
  box.append(field("Pan", pan, panText));
  const checks = el("div", { class: "row" });
  for (const [label, prop, on] of [["Mute", "mute", track.mute], ["Solo", "solo", track.solo], ["Record arm", "arm", track.recordArm]]) {
    const c = el("input", { type: "checkbox", checked: on, "aria-label": label });
    c.addEventListener("change", () => (prop === "arm" ? setArm(track, c.checked) : set(track, prop, c.checked)));
    checks.append(el("label", { class: "check" }, c, " " + label));
  }
  box.append(checks);
  box.append(inputView(track));
  if (track.kind === "instrument") box.append(instrumentView(track));
  box.append(pluginView(track));
  if (track.kind === "instrument" && track.instrument !== "synth") box.append(padsView(track));
  return box;
}

function inputView(track) {
  const select = el("select", { "aria-label": "Record input" });
  const fill = () => {
    select.replaceChildren(...(inputs && inputs.length ? inputs : ["(no audio input)"]).map((n, i) => el("option", { value: String(i) }, n)));
  };
  fill();
  if (inputs === null) {
    inputs = [];
    bridge.command("record.inputs", {}, { quiet: true }).then((r) => {
      inputs = arr(r.inputs).map((n) => str(n));
      fill();
    });
  }
  select.addEventListener("change", () => bridge.command("record.arm", { trackId: track.id, input: parseInt(select.value, 10) || 0 }));
  return field("Record input", select);
}

function instrumentView(track) {
  const box = el("div", { class: "subsection" }, el("h3", {}, "Instrument"));
  const kind = el("select", { "aria-label": "Instrument" });
  const preset = el("select", { "aria-label": "Preset" });
  const fill = () => {
    const list = instruments ? arr(instruments.instruments).filter(isObject) : [];
    const names = list.length ? list : [{ id: "sampler", name: "Pad Kit" }, { id: "synth", name: "4OSC" }];
    kind.replaceChildren(...names.map((i) => el("option", { value: str(i.id), selected: str(i.id) === track.instrument }, str(i.name, str(i.id)))));
    const current = names.find((i) => str(i.id) === track.instrument);
    const presets = current ? arr(current.presets).filter(isObject) : [];
    preset.replaceChildren(el("option", { value: "" }, "(none)"), ...presets.map((p) => el("option", { value: str(p.name), selected: str(p.name) === track.preset }, str(p.name))));
    preset.disabled = presets.length === 0;
  };
  fill();
  if (instruments === null) {
    instruments = {};
    bridge.command("instrument.list", {}, { quiet: true }).then((r) => {
      instruments = isObject(r) ? r : {};
      fill();
    });
  }
  kind.addEventListener("change", () => bridge.command("track.setInstrument", { trackId: track.id, instrument: kind.value }));
  preset.addEventListener("change", () => bridge.command("track.setInstrument", { trackId: track.id, preset: preset.value }));
  box.append(field("Instrument", kind), field("Preset", preset));
  return box;
}

function pluginView(track) {
  const box = el("div", { class: "subsection" }, el("h3", {}, "Plug-ins"));
  const available = el("select", { "aria-label": "Available plug-ins" });
  const fill = () => available.replaceChildren(...(pluginNames && pluginNames.length ? pluginNames : ["(none found)"]).map((n) => el("option", { value: n }, n)));
  fill();
  if (pluginNames === null) {
    pluginNames = [];
    bridge.command("plugin.list", {}, { quiet: true }).then((r) => {
      pluginNames = arr(r.plugins).map((n) => str(n)).filter(Boolean);
      fill();
    });
  }
  const add = el("button", { type: "button" }, "Add plug-in");
  add.addEventListener("click", () => {
    if (pluginNames && pluginNames.length) bridge.command("plugin.add", { trackId: track.id, name: available.value });
    else toast("No plug-ins are known yet: run Scan plug-ins from the command palette.", "error");
  });
  const scan = el("button", { type: "button", title: "Looks for installed plug-ins (may take a while)" }, "Scan plug-ins");
  scan.addEventListener("click", async () => {
    scan.disabled = true;
    const reply = await bridge.command("plugin.scan");
    if (reply.ok) {
      pluginNames = arr(reply.plugins).map((n) => str(n)).filter(Boolean);
      toast("Found " + pluginNames.length + " plug-in" + (pluginNames.length === 1 ? "" : "s"));
    }
    refresh(true);
  });
  box.append(field("Available", available), el("div", { class: "row" }, add, scan));
  const list = el("ul", { class: "plugins" });
  for (const p of track.plugins) {
    const bypass = el("input", { type: "checkbox", checked: p.bypassed, "aria-label": "Bypass" });
    bypass.addEventListener("change", () => bridge.command("plugin.bypass", { pluginId: p.id, bypassed: bypass.checked }));
    const editor = el("button", { type: "button" }, "Open editor");
    editor.addEventListener("click", () => bridge.command("plugin.editor", { pluginId: p.id }));
    const showParams = el("button", { type: "button", "aria-expanded": String(params.has(p.id)) }, "Parameters");
    showParams.addEventListener("click", async () => {
      if (params.has(p.id)) params.delete(p.id);
      else {
        const reply = await bridge.command("plugin.params", { pluginId: p.id });
        if (reply.ok) params.set(p.id, reply);
      }
      refresh(true);
    });
    const removeButton = el("button", { type: "button" }, "Remove");
    removeButton.addEventListener("click", () => bridge.command("plugin.remove", { pluginId: p.id }));
    const item = el("li", {}, el("div", { class: "plugin-name" }, fileName(p.identifier) || p.id),
      el("div", { class: "row" }, el("label", { class: "check" }, bypass, " Bypass"), editor, showParams, removeButton));
    const shown = params.get(p.id);
    if (shown) {
      for (const q of arr(shown.params).filter(isObject).slice(0, 64)) {
        const slider = el("input", { type: "range", min: "0", max: "1", step: "0.001", value: String(num(q.value)), "aria-label": str(q.name, "Parameter") });
        const text = el("span", { class: "value" }, str(q.text));
        slider.addEventListener("change", async () => {
          await bridge.command("plugin.setParam", { pluginId: p.id, index: num(q.index), value: parseFloat(slider.value) });
          const reply = await bridge.command("plugin.params", { pluginId: p.id }, { quiet: true });
          const now = arr(reply.params).find((x) => isObject(x) && x.index === q.index);
          if (now) text.textContent = str(now.text);
        });
        item.append(field(str(q.name, "Parameter"), slider, text));
      }
    }
    list.append(item);
  }
  if (!track.plugins.length) list.append(el("li", { class: "hint" }, "No plug-ins on this track."));
  box.append(list);
  return box;
}

function padsView(track) {
  const box = el("div", { class: "subsection" }, el("h3", {}, "Pads"));
  const pads = [...track.pads].sort((a, b) => a.index - b.index);
  for (const pad of pads) {
    if (pad.index < 0 || pad.index > 15) continue;
    const n = pad.index + 1;
    const source = state.doc.sourceById.get(pad.sourceId);
    const path = el("input", { type: "text", "aria-label": "Pad " + n + " file", placeholder: source ? source.path : "/path/to/sample.wav", value: "" });
    const assign = el("button", { type: "button", "aria-label": "Assign pad " + n }, "Assign");
    assign.addEventListener("click", () => {
      if (path.value.trim()) bridge.command("pad.assign", { trackId: track.id, pad: pad.index, path: path.value.trim() });
      else bridge.command("pad.load", { trackId: track.id, pad: pad.index });
    });
    box.append(el("div", { class: "pad-row" }, el("span", { class: "pad-label" }, n + " " + (pad.name || (source ? source.name : "empty"))), path, assign));
  }
  const kit = el("textarea", { rows: "3", "aria-label": "Kit files", placeholder: "One audio file path per line, onto pads 1, 2, 3 ..." });
  const load = el("button", { type: "button" }, "Load kit");
  load.addEventListener("click", async () => {
    const paths = kit.value.split("\n").map((s) => s.trim()).filter(Boolean).slice(0, 16);
    if (!paths.length) return toast("Write one sample path per line to load a kit.", "error");
    let done = 0;
    for (let i = 0; i < paths.length; ++i) if ((await bridge.command("pad.assign", { trackId: track.id, pad: i, path: paths[i] })).ok) done++;
    toast("Kit loaded: " + done + " of " + paths.length + " pads");
  });
  box.append(field("Kit", kit), el("div", { class: "row" }, load));
  return box;
}
