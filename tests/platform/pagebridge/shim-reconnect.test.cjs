// The page shim's reconnect, run in a sandbox with a fake WebSocket and a fake clock: a socket
// lost any way but by replacement is opened again for as long as the page lives, with bounded
// pauses, and calls made meanwhile are answered once it opens.
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const source = fs.readFileSync(process.argv[2], 'utf8');
const script = source.slice(source.indexOf('R"JS(') + 5, source.indexOf(')JS"'));

function sandbox() {
  const timers = [];
  const sockets = [];
  class FakeSocket {
    constructor(url) { this.url = url; this.sent = []; sockets.push(this); }
    send(frame) { this.sent.push(frame); }
    open() { this.onopen(); }
    close(code) { this.onclose({ code: code }); }
    answer(frame, value) {
      const id = JSON.parse(frame).call;
      this.onmessage({ data: JSON.stringify({ result: id, value: value }) });
    }
  }
  const window = { location: { host: '127.0.0.1:1' }, WebSocket: FakeSocket, console: console, JSON: JSON, Map: Map,
                   Math: Math, Promise: Promise, Error: Error, Array: Array };
  window.window = window;
  window.setTimeout = (fn, ms) => { timers.push({ fn: fn, ms: ms }); };
  vm.runInNewContext(script, window);
  // Runs the next timer; its pause, or undefined when none is due.
  const tick = () => { const t = timers.shift(); if (!t) return undefined; t.fn(); return t.ms; };
  return { window, sockets, tick, timers };
}

async function keepsTrying() {
  const s = sandbox();
  s.sockets[0].open();
  s.sockets[0].close(4000); // fell behind
  const pauses = [];
  for (let i = 0; i < 60; i++) { // a host gone for minutes
    const pause = s.tick();
    assert.notEqual(pause, undefined, 'try ' + i + ' was scheduled');
    pauses.push(pause);
    s.sockets[s.sockets.length - 1].close(1006);
  }
  assert.equal(pauses[0], 100);
  for (let i = 1; i < pauses.length; i++) assert.ok(pauses[i] >= pauses[i - 1], 'pauses never shrink');
  assert.ok(Math.max(...pauses) <= 3000, 'pauses are bounded: ' + Math.max(...pauses));
  assert.ok(pauses.reduce((a, b) => a + b, 0) > 60000, 'it went on for over a minute');

  // A call made while reconnecting waits, and is answered once the host is back.
  const result = s.window.veskCommand('echo');
  assert.equal(s.tick(), 3000);
  const socket = s.sockets[s.sockets.length - 1];
  socket.open();
  assert.equal(socket.sent.length, 2, 'the waiting call, then the document asked again');
  socket.answer(socket.sent[0], 'back');
  assert.equal(await result, 'back');

  // Once open, a later loss starts again from the first pause.
  socket.close(1006);
  assert.equal(s.tick(), 100);
}

function replacedStaysClosed() {
  const s = sandbox();
  s.sockets[0].open();
  s.sockets[0].close(4001);
  assert.equal(s.timers.length, 0, 'no try after being replaced');
  return s.window.veskCommand('x').then(() => assert.fail('resolved'), (e) => assert.match(String(e), /closed/));
}

(async () => {
  await keepsTrying();
  await replacedStaysClosed();
  console.log('shim reconnect: ok');
})().catch((e) => { console.error(e); process.exit(1); });
