#include "platform/page/PageServer.h"

namespace vesk
{
// The page's side of the bridge: three functions that return Promises, and push delivery to the
// hooks the page defines. A socket replaced by another page's (close code 4001) stays closed, so
// the two do not fight for it; a socket lost any other way (the host closes one that fell behind
// with 4000) is opened again for as long as the page lives, with pauses that grow up to a few
// seconds, and the page then gets the document afresh through its veskDocumentChanged hook. Calls
// sent on a lost socket are rejected; calls made while it is reopened wait for it.
const std::string& PageServer::shimScript()
{
    static const std::string script = R"JS((function () {
  "use strict";
  if (window.__veskBridge) return;
  var hooks = ["veskTransport", "veskDocumentChanged", "veskEvent", "veskMenu", "veskDropHint"];
  var replacedCode = 4001;
  var firstPause = 100;
  var longestPause = 3000;
  var pending = new Map();
  var waiting = [];
  var nextCall = 1;
  var state = "connecting";
  var attempts = 0;
  var socket = null;

  function closedError() { return new Error("bridge: the connection to the host is closed"); }

  function call(fn, args) {
    return new Promise(function (resolve, reject) {
      if (state === "closed") { reject(closedError()); return; }
      var id = nextCall++;
      var frame = JSON.stringify({ call: id, fn: fn, args: args });
      pending.set(id, { resolve: resolve, reject: reject, sent: state === "open" });
      if (state === "open") socket.send(frame); else waiting.push({ id: id, frame: frame });
    });
  }

  function rejectWhere(test) {
    var lost = [];
    pending.forEach(function (p, id) { if (test(p)) lost.push(id); });
    lost.forEach(function (id) { var p = pending.get(id); pending.delete(id); p.reject(closedError()); });
  }

  function closed() {
    state = "closed";
    waiting = [];
    rejectWhere(function () { return true; });
  }

  function lost(code) {
    if (state === "closed") return;
    rejectWhere(function (p) { return p.sent; }); // their answers went with the socket
    if (code === replacedCode) { closed(); return; }
    state = "connecting";
    var pause = Math.min(longestPause, firstPause * Math.pow(2, Math.min(attempts, 16)));
    attempts++;
    setTimeout(function () { connect(true); }, pause);
  }

  function documentAgain() {
    call("veskGetDocument", []).then(function (doc) {
      var hook = window.veskDocumentChanged;
      if (typeof hook === "function") hook.call(window, doc);
    }, function () {});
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

  function connect(again) {
    var s;
    try {
      s = new WebSocket("ws://" + location.host + "/__vesk/socket");
    } catch (e) {
      socket = null;
      lost(0);
      return;
    }
    socket = s;
    s.onopen = function () {
      state = "open";
      attempts = 0;
      var frames = waiting;
      waiting = [];
      frames.forEach(function (w) {
        var p = pending.get(w.id);
        if (p) p.sent = true;
        s.send(w.frame);
      });
      if (again) documentAgain();
    };
    s.onmessage = received;
    s.onclose = function (event) { if (socket === s) lost(event.code); };
  }

  connect(false);

  window.__veskBridge = true;
  window.veskCommand = function () { return call("veskCommand", Array.prototype.slice.call(arguments)); };
  window.veskGetDocument = function () { return call("veskGetDocument", Array.prototype.slice.call(arguments)); };
  window.veskGetCommands = function () { return call("veskGetCommands", Array.prototype.slice.call(arguments)); };
})();
)JS";
    return script;
}
} // namespace vesk
