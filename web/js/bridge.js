// Calls into the host. Every reply comes back as an object; failures (ok false, a closed socket)
// go to the listeners, which show them, so nothing fails silently.
import { isObject, str } from "./util.js";

const listeners = { error: [], sent: [], closed: [], other: [] };
export function on(kind, fn) {
  if (listeners[kind]) listeners[kind].push(fn);
}
function emit(kind, ...args) {
  for (const fn of listeners[kind]) {
    try {
      fn(...args);
    } catch (e) {
      console.error(e);
    }
  }
}

export const available = () => typeof window.veskCommand === "function";

let hostCommand = null; // the host's veskCommand, once other callers are watched

async function native(fn, args) {
  if (fn === "veskCommand" && hostCommand) return hostCommand(...args);
  if (typeof window[fn] !== "function") throw new Error("the host bridge is not loaded");
  return window[fn](...args);
}

// Commands that other code in the page sends through the host's function (a script in the
// console, a test) reach the "other" listeners once answered: the loop they may change comes
// in no push.
export function watchOtherCalls() {
  const original = window.veskCommand;
  if (typeof original !== "function" || hostCommand) return;
  hostCommand = original;
  window.veskCommand = function (name, ...rest) {
    const result = original.call(this, name, ...rest);
    Promise.resolve(result).then((reply) => emit("other", String(name), reply), () => {});
    return result;
  };
}

// Runs a command; resolves to its reply (never rejects). quiet: no toast for an ok false reply.
export async function command(name, args, options = {}) {
  let reply;
  try {
    reply = await native("veskCommand", [name, args === undefined ? {} : args]);
  } catch (e) {
    reply = { ok: false, error: str(e && e.message, "the connection to the host is closed") };
    emit("closed");
  }
  if (!isObject(reply)) reply = { ok: false, error: "the host gave no reply for " + name };
  emit("sent", name, args, reply);
  if (reply.ok === false && !options.quiet) {
    const error = str(reply.error) || str(reply.note) || name + " failed";
    emit("error", error, name);
  }
  return reply;
}

export async function getDocument() {
  try {
    return await native("veskGetDocument", []);
  } catch (e) {
    emit("closed");
    return null;
  }
}

export async function getCommands() {
  try {
    const list = await native("veskGetCommands", []);
    return Array.isArray(list) ? list : [];
  } catch (e) {
    emit("closed");
    return [];
  }
}

// A call that only tells whether the socket still answers.
export async function probe() {
  try {
    await native("veskCommand", ["transport.loopStatus", {}]);
    return true;
  } catch (e) {
    return false;
  }
}

export function report(text) {
  fetch("/__report/" + encodeURIComponent(text)).catch(() => {});
}
