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

// Long host work: one bar per task, named by its label, gone when the task is done.
export function showProgress(payload) {
  const box = byId("progress");
  if (!box || !payload || typeof payload !== "object") return;
  const id = str(payload.id, "");
  if (!id) return;
  let bar = [...box.children].find((child) => child.dataset.task === id);
  if (payload.done === true) {
    if (bar) bar.remove();
    return;
  }
  if (!bar) {
    bar = el("div", { class: "task", role: "progressbar", "aria-valuemin": "0", "aria-valuemax": "100" },
      el("span", { class: "task-label" }), el("span", { class: "task-fill" }));
    bar.dataset.task = id;
    box.append(bar);
  }
  const label = str(payload.label, "Working");
  bar.setAttribute("aria-label", label);
  bar.title = label;
  setText(bar.firstElementChild, label);
  const fraction = typeof payload.fraction === "number" && isFinite(payload.fraction)
    ? Math.min(1, Math.max(0, payload.fraction)) : null;
  if (fraction === null) {
    bar.removeAttribute("aria-valuenow");
    bar.classList.add("unknown");
  } else {
    bar.setAttribute("aria-valuenow", String(Math.round(fraction * 100)));
    bar.classList.remove("unknown");
    bar.lastElementChild.style.width = Math.round(fraction * 100) + "%";
  }
}

const status = { device: "", rate: 0, midi: null };
export function setStatus(part) {
  Object.assign(status, part);
  const bits = [];
  bits.push("Output: " + (status.device || "<none>"));
  if (status.rate > 0) bits.push(Math.round(status.rate) + " Hz");
  if (status.midi !== null) bits.push("MIDI inputs: " + status.midi);
  const line = bits.join(" \u00b7 ");
  setText(byId("status"), line);
  if (byId("status").title !== line) byId("status").title = line; // the whole line where it is cut short
}

export function setConnection(word) {
  const badge = byId("connection");
  if (!badge) return;
  setText(badge, word);
  const cls = "badge " + word;
  if (badge.className !== cls) badge.className = cls;
}
