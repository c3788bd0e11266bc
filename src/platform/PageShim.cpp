/*
 * Holds the JavaScript the page runs as its end of the host bridge, built once and handed out by
 * reference. The page's calls go out over one WebSocket as numbered frames; replies and pushes
 * come back on the same socket.
 */
#include "platform/PageServer.h"

namespace vesk
{
// The page's side of the bridge: three functions that return Promises, and push delivery to the
// hooks the page defines. One socket per page load; it is never reopened, so a page whose socket
// was replaced by another browser stays quiet instead of fighting for it.
const std::string& PageServer::shimScript()
{
    // Calls made before the socket opens are kept as frames and sent in order once it opens. A
    // reply whose "result" matches a pending id settles that Promise: a string "error" rejects it
    // and anything else resolves it with "value". Unparsable frames and replies with unknown ids
    // are dropped. A close or an error rejects every pending and later call. A push reaches only a
    // listed hook the page defined as a function, and a hook that throws is logged. The
    // __veskBridge flag makes a second run of the script do nothing.
    static const std::string script = R"JS((function () {
  "use strict";
  if (window.__veskBridge) return;
  var hooks = ["veskTransport", "veskDocumentChanged", "veskEvent", "veskMenu", "veskDropHint"];
  var pending = new Map();
  var waiting = [];
  var nextCall = 1;
  var state = "connecting";
  var socket = null;

  function closedError() { return new Error("bridge: the connection to the host is closed"); }

  function call(fn, args) {
    return new Promise(function (resolve, reject) {
      if (state === "closed") { reject(closedError()); return; }
      var id = nextCall++;
      pending.set(id, { resolve: resolve, reject: reject });
      var frame = JSON.stringify({ call: id, fn: fn, args: args });
      if (state === "open") socket.send(frame); else waiting.push(frame);
    });
  }

  function closed() {
    if (state === "closed") return;
    state = "closed";
    waiting = [];
    var calls = Array.from(pending.values());
    pending.clear();
    calls.forEach(function (p) { p.reject(closedError()); });
  }

  function received(event) {
    var m;
    try { m = JSON.parse(event.data); } catch (e) { return; }
    if (m === null || typeof m !== "object") return;
    if (typeof m.result === "number") {
      var p = pending.get(m.result);
      if (!p) return;
      pending.delete(m.result);
      if (typeof m.error === "string") p.reject(new Error(m.error)); else p.resolve(m.value);
    } else if (typeof m.push === "string" && hooks.indexOf(m.push) >= 0) {
      var hook = window[m.push];
      if (typeof hook !== "function") return;
      try { hook.apply(window, Array.isArray(m.args) ? m.args : []); } catch (e) { console.error(e); }
    }
  }

  try {
    socket = new WebSocket("ws://" + location.host + "/__vesk/socket");
    socket.onopen = function () {
      state = "open";
      var frames = waiting;
      waiting = [];
      frames.forEach(function (f) { socket.send(f); });
    };
    socket.onmessage = received;
    socket.onclose = closed;
    socket.onerror = closed;
  } catch (e) {
    closed();
  }

  window.__veskBridge = true;
  window.veskCommand = function () { return call("veskCommand", Array.prototype.slice.call(arguments)); };
  window.veskGetDocument = function () { return call("veskGetDocument", Array.prototype.slice.call(arguments)); };
  window.veskGetCommands = function () { return call("veskGetCommands", Array.prototype.slice.call(arguments)); };
})();
)JS";
    // The function-local static is built on the first call, safely even when two threads arrive at
    // once, and every call returns that same string.
    return script;
}
} // namespace vesk
