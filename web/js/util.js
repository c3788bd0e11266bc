// Small helpers shared by the page's modules: guarded reads of host data and DOM building.

export const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
export const arr = (v) => (Array.isArray(v) ? v : []);
export const str = (v, fallback = "") => (typeof v === "string" ? v : typeof v === "number" && isFinite(v) ? String(v) : fallback);
export const num = (v, fallback = 0) => (typeof v === "number" && isFinite(v) ? v : fallback);
export const bool = (v) => v === true;
export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// Builds an element: el("button", { class: "x", "aria-label": "Play", onclick: f }, "text", child)
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  if (attrs) {
    for (const [key, value] of Object.entries(attrs)) {
      if (value === undefined || value === null || value === false) continue;
      if (key.startsWith("on") && typeof value === "function") node.addEventListener(key.slice(2), value);
      else if (key === "class") node.className = value;
      else if (key === "style") node.style.cssText = value; // the page's CSP refuses style attributes

      else if (key === "text") node.textContent = value;
      else if (key in node && typeof value !== "string") node[key] = value;
      else node.setAttribute(key, value === true ? "" : String(value));
    }
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

export function setText(node, text) {
  if (node && node.textContent !== text) node.textContent = text;
}

export function setAttr(node, name, value) {
  if (node && node.getAttribute(name) !== value) node.setAttribute(name, value);
}

export const byId = (id) => document.getElementById(id);

// True while the keyboard belongs to a text field, so page shortcuts stay out of its way.
export function typingTarget(target) {
  if (!(target instanceof Element)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === "TEXTAREA" || tag === "SELECT") return true;
  if (tag !== "INPUT") return false;
  const type = (target.getAttribute("type") || "text").toLowerCase();
  return !["button", "checkbox", "radio", "range", "submit", "reset", "color"].includes(type);
}

export function fileName(path) {
  const p = str(path);
  const cut = Math.max(p.lastIndexOf("/"), p.lastIndexOf("\\"));
  return cut >= 0 ? p.slice(cut + 1) : p;
}

const pitchNames = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
export function pitchName(pitch) {
  const p = Math.round(num(pitch));
  return pitchNames[((p % 12) + 12) % 12] + (Math.floor(p / 12) - 1);
}

export function round(v, places) {
  const f = Math.pow(10, places);
  return Math.round(v * f) / f;
}
