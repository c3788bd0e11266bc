// Drives Debian's Chromium against the page test host: attaches through the ticket URL file,
// calls each page function and receives each push hook.
'use strict';
const { chromium } = require('playwright-core');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const urlFile = process.argv[2];

async function readUrlFile(deadlineMs) {
  const end = Date.now() + deadlineMs;
  while (Date.now() < end) {
    if (fs.existsSync(urlFile)) {
      const text = fs.readFileSync(urlFile, 'utf8');
      if (text.length > 0) return text;
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('no ticket URL in ' + urlFile);
}

async function main() {
  const url = await readUrlFile(30000);
  assert.match(url, /^http:\/\/127\.0\.0\.1:\d+\/__vesk\/enter\?ticket=[0-9a-f]{64}$/);
  assert.equal(fs.statSync(urlFile).mode & 0o777, 0o600);

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = context.pages()[0] || (await context.newPage());
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });

    await page.goto(url);
    assert.equal(new URL(page.url()).pathname, '/', 'the ticket leads to the page');
    const origin = new URL(url).origin;
    const cookies = await context.cookies(origin);
    assert.equal(cookies.length, 1);
    assert.equal(cookies[0].httpOnly, true);
    assert.equal(cookies[0].sameSite, 'Strict');
    assert.equal(await page.evaluate(() => document.cookie), '', 'the session cookie is hidden from scripts');

    // A call made before the socket opened waited for it.
    assert.deepEqual(await page.evaluate(() => window.early), { count: 2, args: ['echo', 'early'] });

    // Each function, with its arguments counted as given.
    assert.deepEqual(await page.evaluate(() => veskCommand('echo', { a: 1, s: 'x' })),
                     { count: 2, args: ['echo', { a: 1, s: 'x' }] });
    assert.deepEqual(await page.evaluate(() => veskCommand()), { count: 0, args: [] });
    assert.deepEqual(await page.evaluate(() => veskCommand('nope')), { ok: false, error: 'unknown command: nope' });
    assert.deepEqual(await page.evaluate(() => veskGetDocument()),
                     { name: 'Untitled', tempo: 128, note: 'line\nbreak "q" \u0001' });
    assert.deepEqual(await page.evaluate(() => veskGetCommands()), [{ name: 'transport.play', label: 'Play' }]);

    // Every hook, in order, before the call that made them resolves.
    const received = await page.evaluate(async () => {
      window.received = [];
      await veskCommand('pushAll');
      return window.received;
    });
    assert.deepEqual(received, [
      { hook: 'veskTransport', args: [{ playing: false, seconds: 1.5 }] },
      { hook: 'veskDocumentChanged', args: [{ revision: 3 }] },
      { hook: 'veskEvent', args: ['toast', 'hi "there"'] },
      { hook: 'veskMenu', args: ['panel', 'history'] },
      { hook: 'veskDropHint', args: [true] },
    ]);

    // A page that reads nothing while the host pushes a lot is closed by the host; its bridge
    // connects again and hands the page the document afresh. The call sent before is rejected.
    const recovered = await page.evaluate(async () => {
      window.received = [];
      let floods = 0;
      window.veskEvent = (name) => { floods++; };
      const flood = veskCommand('flood', 48, 1 << 20).then(() => 'resolved', () => 'rejected');
      const until = performance.now() + 2500;
      while (performance.now() < until) { /* the page reads nothing meanwhile */ }
      const outcome = await flood;
      const start = performance.now();
      const changed = () => window.received.find((r) => r.hook === 'veskDocumentChanged');
      while (!changed() && performance.now() - start < 10000) await new Promise((r) => setTimeout(r, 50));
      const after = await veskCommand('echo', 'again');
      return { outcome, someLost: floods < 48, document: changed() && changed().args[0].name, after: after.args };
    });
    assert.deepEqual(recovered, { outcome: 'rejected', someLost: true, document: 'Untitled', after: ['echo', 'again'] });

    // Another socket replaces the page's: its pending call and later calls are rejected.
    const outcome = await page.evaluate(async () => {
      const pending = veskCommand('sleep', 800).then(() => 'resolved', () => 'rejected');
      await new Promise((r) => setTimeout(r, 100));
      const other = new WebSocket('ws://' + location.host + '/__vesk/socket');
      await new Promise((r) => { other.onopen = r; other.onerror = r; });
      const result = { pending: await pending };
      result.later = await veskCommand('echo').then(() => 'resolved', () => 'rejected');
      other.close();
      return result;
    });
    assert.deepEqual(outcome, { pending: 'rejected', later: 'rejected' });

    // Without the cookie the page is refused, and the used ticket no longer works.
    await context.clearCookies();
    assert.equal((await context.request.get(url, { maxRedirects: 0 })).status(), 403);
    assert.equal((await context.request.get(origin + '/', { maxRedirects: 0 })).status(), 403);

    assert.deepEqual(problems.filter((p) => !/403/.test(p)), [], 'no script errors or policy violations');
    console.log('ok: browser attached, called each function and received each hook');
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
