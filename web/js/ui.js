// Toasts, the status line and the connection badge.
import { byId, el, setText, str } from "./util.js";

export function toast(text, kind = "info") {
  const box = byId("toasts");
  if (!box) return;
  const item = el("div", { class: "toast " + kind }, str(text, String(text)));
  box.append(item);
  while (box.children.length > 5) box.firstElementChild.remove();
  const life = kind === "error" ? 8000 : 5000;
  setTimeout(() => item.classList.add("fading"), life - 600);
  setTimeout(() => item.remove(), life);
}

const status = { device: "", rate: 0, midi: null };
export function setStatus(part) {
  Object.assign(status, part);
  const bits = [];
  bits.push("Output: " + (status.device || "<none>"));
  if (status.rate > 0) bits.push(Math.round(status.rate) + " Hz");
  if (status.midi !== null) bits.push("MIDI inputs: " + status.midi);
  setText(byId("status"), bits.join(" \u00b7 "));
}

export function setConnection(word) {
  const badge = byId("connection");
  if (!badge) return;
  setText(badge, word);
  const cls = "badge " + word;
  if (badge.className !== cls) badge.className = cls;
}
