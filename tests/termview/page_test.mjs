// The terminal page in headless Chromium, served by a real bridge whose
// hosts open local bash shells (kelvaro_termharness).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import net from 'node:net';
import { createRequire } from 'node:module';
import { Harness } from '../support/termharness/client.mjs';

const require = createRequire(path.join(process.env.KELVARO_NODE_MODULES, 'x.js'));
const { chromium } = require('playwright-core');
const ARTIFACTS = process.env.KELVARO_ARTIFACTS;
fs.mkdirSync(ARTIFACTS, { recursive: true });

const HOSTS = [
  { id: 1, mark: 'web', ip: '10.0.0.1', user: 'root' },
  { id: 2, mark: '', ip: '10.0.0.2', user: '' },
  { id: 3, mark: 'db', ip: '10.0.0.3', user: 'pg' },
  { id: 4, mark: 'cache', ip: '10.0.0.4', user: 'ops' },
  { id: 5, mark: 'spare<b>x</b>', ip: '10.0.0.5', user: 'ops' },
  { id: 6, mark: '', ip: '', user: '' },
];

let browser;
let harness;
// The bridge of a sanitizer build answers several times slower: the waits
// for something to appear stretch by this factor there, and by the run's
// load factor (1-4), as the test's ctest limit does.
const LOAD = Math.min(4, Math.max(1, Math.floor(Number(process.env.KELVARO_LOAD_SCALE)) || 1));
const SLOW = Math.max(1, Number(process.env.KELVARO_TIMEOUT_SCALE) || 1) * LOAD;
// Each test gives up after this long instead of hanging the file.
const TEST = { timeout: 90000 * SLOW };

before(async () => {
  harness = await Harness.start(process.env.KELVARO_TERMHARNESS);
  await harness.send({ cmd: 'hosts', hosts: HOSTS });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run', '--disable-quic'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (harness) assert.equal(await harness.stop(), 0, 'the harness ends cleanly');
});

// A page with recorders in place of the window process's bindings.
async function openPage(url, viewport = { width: 1000, height: 640 }) {
  const page = await browser.newPage({ viewport });
  page.setDefaultTimeout(10000 * SLOW);  // every wait on the page is bounded
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // What the bridge sent the page, to hold against what the shells wrote.
  page.received = 0;
  page.on('websocket', (ws) => ws.on('framereceived', (f) => { page.received += Buffer.byteLength(f.payload); }));
  await page.addInitScript(() => {
    window.__titles = [];
    window.__closed = 0;
    window.termTitle = (t) => { window.__titles.push(t); return Promise.reject(new Error('ignored')); };
    window.termClose = () => { window.__closed++; };
  });
  await page.goto(url);
  page.errors = errors;
  return page;
}

const cell = (page, i) => page.locator('.cell').nth(i);
const statusOf = (page, i) => cell(page, i).getAttribute('data-status');
const rowsText = (page, i) => cell(page, i).locator('.xterm-rows').innerText();

async function waitOpen(page, i) {
  await page.waitForFunction((n) => document.querySelectorAll('.cell')[n].dataset.status === 'open', i, { timeout: 10000 * SLOW })
    .catch((e) => assert.fail(`pane ${i}: not open within ${10 * SLOW} s (${e.message.split('\n')[0]})`));
}

async function waitText(page, i, re, ms = 10000 * SLOW) {
  const end = Date.now() + ms;
  let text = '';
  while (Date.now() < end) {
    text = await rowsText(page, i);
    if (re.test(text)) return text;
    await page.waitForTimeout(50);
  }
  const diag = await page.evaluate((n) => {
    const scr = document.querySelectorAll('.cell')[n].querySelector('.xterm-screen').getBoundingClientRect();
    return `visibility ${document.visibilityState}, focus ${document.hasFocus()}, screen ${scr.width}x${scr.height}@${scr.x},${scr.y}`;
  }, i).catch((e) => String(e));
  await page.screenshot({ path: path.join(ARTIFACTS, `page-fail-${Date.now()}.png`) }).catch(() => {});
  assert.fail(`pane ${i}: ${re} not shown (${diag}) in:\n${text}`);
}

async function typeIn(page, i, text) {
  await cell(page, i).locator('.xterm-screen').click();
  await page.keyboard.type(text);
}

async function sttySize(page, i, tag) {
  await typeIn(page, i, `stty size; echo ${tag}$((40+2))\n`);
  const text = await waitText(page, i, new RegExp(`(\\d+) (\\d+)\\s+${tag}42`));
  const m = text.match(new RegExp(`(\\d+) (\\d+)\\s+${tag}42`));
  return { rows: Number(m[1]), cols: Number(m[2]) };
}

test('one pane: shell, typing, resize, reconnect and its failure', TEST, async () => {
  const url = await harness.attach([{ title: 'web', team: 1, host: 1 }]);
  const page = await openPage(url);
  assert.equal(await page.title(), 'web');
  await waitOpen(page, 0);
  assert.equal(await page.locator('#grid').getAttribute('class'), 'split-1');
  await waitText(page, 0, /h1\$ /);

  await typeIn(page, 0, 'echo hi\n');
  await waitText(page, 0, /^hi$/m);

  // The size the page fitted reaches the shell, and again after a resize.
  const domRows = () => cell(page, 0).locator('.xterm-rows > div').count();
  const first = await sttySize(page, 0, 'a');
  assert.equal(first.rows, await domRows());
  await page.setViewportSize({ width: 700, height: 420 });
  // The page fits the smaller view; the size it sends goes before what is
  // typed next.
  for (const end = Date.now() + 10000 * SLOW; (await domRows()) >= first.rows && Date.now() < end;)
    await page.waitForTimeout(20);
  const second = await sttySize(page, 0, 'b');
  assert.equal(second.rows, await domRows());
  assert.ok(second.cols < first.cols && second.rows < first.rows, JSON.stringify({ first, second }));
  await page.screenshot({ path: path.join(ARTIFACTS, 'page-one-pane.png') });

  // Reconnect: the bridge opens a new shell and closes the old one.
  const opens = harness.count((e) => e.ev === 'open');
  const closes = harness.count((e) => e.ev === 'closed');
  await harness.send({ cmd: 'blockOpen', on: true });
  await cell(page, 0).locator('button.reconnect').click();
  await harness.until(() => harness.count((e) => e.ev === 'open') > opens);
  assert.equal(await statusOf(page, 0), 'connecting');
  assert.equal(await cell(page, 0).locator('.status').innerText(), '连接中');
  assert.ok(await cell(page, 0).locator('button.reconnect').isDisabled());
  await harness.send({ cmd: 'blockOpen', on: false });
  await waitOpen(page, 0);
  await harness.until(() => harness.count((e) => e.ev === 'closed') > closes);
  await waitText(page, 0, /h1\$ /);
  assert.doesNotMatch(await rowsText(page, 0), /stty size/, 'the terminal was reset');

  // A failed reconnect leaves the open socket in use and shows the error.
  await harness.send({ cmd: 'failOpen', host: 1, error: 'boom\u001b[2Jgone\u0007' });
  await cell(page, 0).locator('button.reconnect').click();
  // Control characters are taken out: no screen clear, no bell.
  const shown = await waitText(page, 0, /boom\[2Jgone/);
  assert.match(shown, /h1\$ /);
  assert.equal(await statusOf(page, 0), 'open');
  await harness.send({ cmd: 'failOpen', host: 1, error: '' });
  const errRow = cell(page, 0).locator('.xterm-rows span', { hasText: 'boom' }).first();
  assert.match(await errRow.evaluate((e) => getComputedStyle(e).color + ' ' + getComputedStyle(e).fontWeight),
               /rgb\(205, 49, 49\)|rgb\(241, 76, 76\)|700|bold/);
  await typeIn(page, 0, 'echo still$((1+1))\n');
  await waitText(page, 0, /^still2$/m);

  // The shell ends: the bridge ends the socket and the pane says so.
  await typeIn(page, 0, 'exit\n');
  await waitText(page, 0, /连接已断开/);
  assert.equal(await statusOf(page, 0), 'closed');
  await cell(page, 0).locator('button.reconnect').click();
  await waitOpen(page, 0);
  await waitText(page, 0, /h1\$ /);
  assert.ok((await page.evaluate(() => window.__titles)).every((t) => t === 'web'));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('four of five panes: titles, dialog, switch, close down to none', TEST, async () => {
  const panes = [1, 2, 3, 4, 5].map((h) => ({ title: h === 2 ? '' : `p${h}`, team: 1, host: h }));
  const url = await harness.attach(panes);
  const page = await openPage(url, { width: 1200, height: 760 });
  assert.equal(await page.locator('.cell').count(), 4);
  assert.equal(await page.locator('#grid').getAttribute('class'), 'split-4');
  for (let i = 0; i < 4; i++) await waitOpen(page, i);
  const titles = await page.locator('.cell .title').allInnerTexts();
  assert.deepEqual(titles, ['web', '屏2', 'db', 'cache']);
  assert.equal(await page.title(), '分屏 ×4');
  for (let i = 0; i < 4; i++) await waitText(page, i, new RegExp(`h${i + 1}\\$ `));
  await typeIn(page, 3, 'echo four$((2+2))\n');
  await waitText(page, 3, /^four4$/m);

  // Dialog for pane 1: its own host is current, the others' are taken.
  await cell(page, 0).locator('button.switch').click();
  const entries = page.locator('#backdrop .entry');
  await page.waitForFunction(() => document.querySelectorAll('#backdrop .entry').length === 6);
  const info = await entries.evaluateAll((es) => es.map((e) => ({
    mark: e.querySelector('.mark').textContent, addr: e.querySelector('.addr').textContent,
    badge: e.querySelector('.badge') ? e.querySelector('.badge').textContent : '', disabled: e.disabled,
  })));
  assert.deepEqual(info, [
    { mark: 'web', addr: 'root@10.0.0.1', badge: '当前', disabled: true },
    { mark: '10.0.0.2', addr: '10.0.0.2', badge: '已占用', disabled: true },
    { mark: 'db', addr: 'pg@10.0.0.3', badge: '已占用', disabled: true },
    { mark: 'cache', addr: 'ops@10.0.0.4', badge: '已占用', disabled: true },
    { mark: 'spare<b>x</b>', addr: 'ops@10.0.0.5', badge: '', disabled: false },
    { mark: '主机', addr: '', badge: '', disabled: false },
  ]);
  await page.screenshot({ path: path.join(ARTIFACTS, 'page-four-panes-dialog.png') });
  // A press on the sheet keeps the dialog, one on the backdrop closes it.
  await page.locator('#backdrop .hint').click();
  assert.ok(await page.locator('#backdrop').isVisible());
  await page.mouse.click(5, 5);
  assert.ok(!(await page.locator('#backdrop').isVisible()));

  // Closing pane 3 frees its host for pane 1.
  await cell(page, 2).locator('button.close').click();
  await harness.waitEvent((e) => e.ev === 'closed' && e.host === 3);
  assert.equal(await page.locator('#grid').getAttribute('class'), 'split-3');
  assert.equal(await page.title(), '分屏 ×3');
  // Three panes: 1 | 2 on top, the last one across the bottom.
  const gb = await page.locator('#grid').boundingBox();
  const [b1, b2, b4] = await Promise.all([0, 1, 3].map((i) => cell(page, i).boundingBox()));
  assert.ok(b1.y === b2.y && b1.x < b2.x && Math.abs(b1.width - b2.width) <= 1, JSON.stringify([b1, b2]));
  assert.equal(b4.width, gb.width);
  assert.ok(b4.y > b1.y + b1.height);
  assert.ok(await cell(page, 2).isHidden());
  await cell(page, 0).locator('button.switch').click();
  await page.waitForFunction(() => document.querySelectorAll('#backdrop .entry').length === 6);
  const db = entries.nth(2);
  assert.equal(await db.locator('.badge').count(), 0);
  await db.click();
  assert.ok(!(await page.locator('#backdrop').isVisible()));
  await page.waitForFunction(() => document.querySelector('.cell .title').textContent === 'db');
  await waitOpen(page, 0);
  await waitText(page, 0, /h3\$ /);

  // Choosing a host while the pane is being replaced changes nothing.
  await harness.send({ cmd: 'blockOpen', on: true });
  const opens = harness.count((e) => e.ev === 'open');
  await cell(page, 0).locator('button.reconnect').click();
  await harness.until(() => harness.count((e) => e.ev === 'open') > opens);
  await cell(page, 0).locator('button.switch').click();
  await page.waitForFunction(() => document.querySelectorAll('#backdrop .entry').length === 6);
  await entries.nth(4).click();
  assert.ok(!(await page.locator('#backdrop').isVisible()));
  await harness.send({ cmd: 'blockOpen', on: false });
  await waitOpen(page, 0);
  // Nothing to wait for: no second open may come within a while.
  await page.waitForTimeout(200 * SLOW);
  assert.equal(harness.count((e) => e.ev === 'open'), opens + 1, 'no switch was requested');
  assert.equal(await cell(page, 0).locator('.title').innerText(), 'db');

  // A divider dragged past 80 % stops there; the two stay aligned.
  const grid = await page.locator('#grid').boundingBox();
  const v1 = await page.locator('#v1').boundingBox();
  await page.mouse.move(v1.x + 2, v1.y + 10);
  await page.mouse.down();
  await page.mouse.move(grid.x + grid.width * 0.95, v1.y + 10, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.locator('#grid').evaluate((g) => g.style.getPropertyValue('--col')), '80');
  const h1 = await page.locator('#h1').boundingBox();
  await page.mouse.move(h1.x + 10, h1.y + 2);
  await page.mouse.down();
  await page.mouse.move(h1.x + 10, grid.y + 3, { steps: 4 });
  await page.mouse.up();
  assert.equal(await page.locator('#grid').evaluate((g) => g.style.getPropertyValue('--row')), '20');
  const h1b = await page.locator('#h1').boundingBox();
  assert.ok(Math.abs(h1b.y - (grid.y + (grid.height - 5) * 0.2)) <= 1, JSON.stringify([h1b, grid]));

  // Close panes down to one: that pane fills the grid and names the window.
  await cell(page, 1).locator('button.close').click();
  await cell(page, 3).locator('button.close').click();
  assert.equal(await page.locator('#grid').getAttribute('class'), 'split-1');
  assert.equal(await page.title(), 'db');
  const t = await page.evaluate(() => window.__titles);
  assert.equal(t[t.length - 1], 'db');
  const box = await cell(page, 0).boundingBox();
  assert.ok(box.width >= 1199 && box.height >= 759, JSON.stringify(box));

  await cell(page, 0).locator('button.close').click();
  assert.equal(await page.evaluate(() => window.__closed), 1);
  assert.equal(await page.locator('#notice').innerText(), '连接已关闭');
  assert.equal(await page.locator('#grid').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a pane closed while its reconnect runs, and a host list that comes late', TEST, async () => {
  const url = await harness.attach([{ title: 'a', team: 1, host: 1 }, { title: 'b', team: 1, host: 2 }]);
  const page = await openPage(url);
  await waitOpen(page, 0);
  await waitOpen(page, 1);

  // The bridge opens the new shell after the pane is gone: the page opens
  // no terminal for it, and that shell is let go as well.
  const closedOf2 = () => harness.count((e) => e.ev === 'closed' && e.host === 2);
  const before = closedOf2();
  const opens = harness.count((e) => e.ev === 'open');
  await harness.send({ cmd: 'blockOpen', on: true });
  await cell(page, 1).locator('button.reconnect').click();
  await harness.until(() => harness.count((e) => e.ev === 'open') > opens);
  await cell(page, 1).locator('button.close').click();
  assert.equal(await page.locator('#grid').getAttribute('class'), 'split-1');
  await harness.send({ cmd: 'blockOpen', on: false });
  // One close for the shell the pane had, one for the one opened too late.
  await harness.until(() => closedOf2() >= before + 2);
  // And no third close within a while.
  await page.waitForTimeout(300 * SLOW);
  assert.equal(closedOf2(), before + 2);
  assert.notEqual(await statusOf(page, 1), 'open');
  assert.equal(await page.title(), 'web', 'the remaining pane names the window');

  // A dialog closed and opened again while the first listing is still
  // running shows each host once.
  await harness.send({ cmd: 'blockList', on: true });
  const lists = harness.count((e) => e.ev === 'list');
  await cell(page, 0).locator('button.switch').click();
  await harness.until(() => harness.count((e) => e.ev === 'list') > lists);
  await page.locator('#backdrop header .close').click();
  await cell(page, 0).locator('button.switch').click();
  // (The browser may hold the second, identical request back until the
  // first one is answered.)
  await harness.send({ cmd: 'blockList', on: false });
  await page.waitForFunction((n) => document.querySelectorAll('#backdrop .entry').length >= n, HOSTS.length);
  // And no second copy of the list within a while.
  await page.waitForTimeout(300 * SLOW);
  assert.equal(await page.locator('#backdrop .entry').count(), HOSTS.length);
  await page.locator('#backdrop header .close').click();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('host identifiers beyond 2^53 keep every digit', TEST, async () => {
  // As JavaScript numbers the last two would both read 9007199254740996.
  const big = ['9007199254740993', '9007199254740995', '9007199254740997'];
  await harness.send({ cmd: 'hosts', hosts: big.map((id, i) => ({ id, mark: `big${i + 1}`, ip: `10.1.0.${i + 1}`, user: '' })) });
  try {
    const url = await harness.attach([{ title: 'x', team: 1, host: big[0] }, { title: 'y', team: 1, host: big[1] }]);
    const page = await openPage(url);
    await waitOpen(page, 0);
    await waitOpen(page, 1);
    assert.deepEqual(await page.locator('.cell .title').allInnerTexts(), ['big1', 'big2']);
    await cell(page, 0).locator('button.switch').click();
    await page.waitForFunction(() => document.querySelectorAll('#backdrop .entry').length === 3);
    const badges = await page.locator('#backdrop .entry').evaluateAll((es) => es.map((e) => [
      e.dataset.id, e.querySelector('.badge') ? e.querySelector('.badge').textContent : '']));
    assert.deepEqual(badges, [[big[0], '当前'], [big[1], '已占用'], [big[2], '']]);
    await page.locator('#backdrop .entry').nth(2).click();
    // The bridge found the host by its exact identifier: its mark is the title.
    await page.waitForFunction(() => document.querySelector('.cell .title').textContent === 'big3');
    await waitOpen(page, 0);
    await cell(page, 0).locator('button.switch').click();
    await page.waitForFunction(() => document.querySelectorAll('#backdrop .entry').length === 3);
    assert.equal(await page.locator('#backdrop .entry.current').getAttribute('data-id'), big[2]);
    await page.locator('#backdrop header .close').click();
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await harness.send({ cmd: 'hosts', hosts: HOSTS });
  }
});

test('a page without sessions closes its window at once', TEST, async () => {
  const url = await harness.attach([{ title: 'a', team: 1, host: 1 }]);
  const page = await openPage(`${new URL(url).origin}/?sid=,,&title=a`);
  assert.equal(await page.evaluate(() => window.__closed), 1);
  assert.equal(await page.locator('#notice').innerText(), '连接已关闭');
  assert.equal(await page.locator('#grid').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
  await harness.send({ cmd: 'drop', url });
});

// Resident memory of a process in MiB.
function rssMiB(pid) {
  const m = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m);
  return m ? Number(m[1]) / 1024 : 0;
}

async function rendererMiB(cdp) {
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  let sum = 0;
  for (const p of processInfo) {
    if (p.type !== 'renderer') continue;
    try { sum += rssMiB(p.id); } catch { /* gone */ }
  }
  return sum;
}

// The screen's rows, without the blank ones at the bottom.
async function screenRows(page, i) {
  const rows = await cell(page, i).locator('.xterm-rows > div').allInnerTexts();
  while (rows.length && rows[rows.length - 1].trim() === '') rows.pop();
  return rows;
}

test('a flood cut by Ctrl-C: the prompt on its own line within a second, memory bounded', TEST, async () => {
  const url = await harness.attach([{ title: 'flood', team: 1, host: 1 }]);
  const page = await browser.newPage({ viewport: { width: 1000, height: 640 } });
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  // Counts what the page hands the terminal and the terminal has not parsed yet.
  await page.addInitScript(() => {
    window.__undrawn = 0;
    window.__undrawnMax = 0;
    let T;
    Object.defineProperty(window, 'Terminal', {
      configurable: true,
      get() { return T; },
      set(v) {
        T = v;
        const write = v.prototype.write;
        v.prototype.write = function (data, cb) {
          const n = data.length;
          window.__undrawn += n;
          window.__undrawnMax = Math.max(window.__undrawnMax, window.__undrawn);
          return write.call(this, data, () => { window.__undrawn -= n; if (cb) cb(); });
        };
      },
    });
  });
  await page.goto(url);
  const cdp = await browser.newBrowserCDPSession();
  await waitOpen(page, 0);
  await waitText(page, 0, /h1\$ /);
  const bridgeBefore = rssMiB(harness.proc.pid);
  const pageBefore = await rendererMiB(cdp);

  await typeIn(page, 0, 'yes\n');
  await waitText(page, 0, /^y$/m);
  let bridgeMax = 0, pageMax = 0;
  for (let t = 0; t < 20; t++) {
    await page.waitForTimeout(250);
    bridgeMax = Math.max(bridgeMax, rssMiB(harness.proc.pid) - bridgeBefore);
    pageMax = Math.max(pageMax, (await rendererMiB(cdp)) - pageBefore);
  }
  // Still flooding: the screen keeps moving.
  assert.match(await rowsText(page, 0), /^y$/m);

  const pressed = Date.now();
  await page.keyboard.press('Control+C');
  let rows = [];
  while (Date.now() - pressed < 10000) {
    rows = await screenRows(page, 0);
    if (rows.length && /^h1\$\s*$/.test(rows[rows.length - 1])) break;
    await page.waitForTimeout(20);
  }
  const took = Date.now() - pressed;
  assert.match(rows[rows.length - 1] || '', /^h1\$\s*$/, `the prompt, alone on the last line:\n${rows.join('\n')}`);
  assert.ok(took < 1000, `the prompt took ${took} ms after Ctrl-C`);
  const before = rows[rows.length - 2] || '';
  assert.ok(before === '^C' || /^y*$/.test(before), `the line before the prompt: ${JSON.stringify(before)}`);
  assert.doesNotMatch(rows.join('\n'), /\^C.*h1\$/, 'the interrupt echo and the prompt share no line');
  await page.screenshot({ path: path.join(ARTIFACTS, 'page-flood-ctrl-c.png') });

  // The next command's echo starts on the prompt's own line.
  await page.keyboard.type('echo ok$((1+1))\n');
  await waitText(page, 0, /^ok2$/m);
  rows = await screenRows(page, 0);
  assert.ok(rows.includes('h1$ echo ok$((1+1))'), rows.slice(-4).join('\n'));

  // The terminal never has more than the bridge's window to parse.
  const undrawnMax = await page.evaluate(() => window.__undrawnMax);
  assert.ok(undrawnMax < 2 << 20, `the terminal had ${undrawnMax} bytes waiting to be parsed`);
  assert.ok(bridgeMax < 64, `the bridge grew by ${bridgeMax.toFixed(0)} MiB during the flood`);
  assert.ok(pageMax < 256, `the page grew by ${pageMax.toFixed(0)} MiB during the flood`);
  console.log(`flood: prompt ${took} ms after Ctrl-C; at most ${undrawnMax} bytes unparsed; ` +
              `growth bridge ${bridgeMax.toFixed(1)} MiB, page ${pageMax.toFixed(1)} MiB`);
  await cdp.detach();
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('2,000 idle connections: the page still loads, a hold still answers, an idle WebSocket stays', TEST, async () => {
  // A bridge with the usual 1,024 open files and a short request deadline:
  // short, yet long enough for a loaded bridge to start reading the page's
  // requests behind a thousand idle ones.
  const h = await Harness.start(process.env.KELVARO_TERMHARNESS, { nofile: 1024 });
  const sockets = [];
  try {
    await h.send({ cmd: 'limits', headDeadlineMs: 1000 * SLOW });
    await h.send({ cmd: 'hosts', hosts: HOSTS });
    const url = await h.attach([{ title: 'web', team: 1, host: 1 }]);
    const { hostname, port } = new URL(url);

    // Another local user opens connections and never sends a byte.
    let cut = 0;
    await Promise.all(Array.from({ length: 2000 }, () => new Promise((resolve) => {
      const s = net.connect({ host: hostname, port: Number(port) }, resolve);
      s.on('error', resolve);
      s.on('close', () => { cut++; resolve(); });
      sockets.push(s);
    })));

    const page = await openPage(url);
    await waitOpen(page, 0);
    await waitText(page, 0, /h1\$ /);
    await typeIn(page, 0, 'echo up$((1+1))\n');
    await waitText(page, 0, /^up2$/m);

    // The window's hold on the same bridge.
    const hold = net.connect({ host: hostname, port: Number(port) });
    let holdClosed = false;
    hold.on('close', () => { holdClosed = true; });
    hold.on('error', () => {});
    const header = new Promise((resolve) => {
      let got = '';
      hold.on('data', (d) => { got += d; if (got.length >= 73) resolve(got); });
      setTimeout(() => resolve(got), 5000 * SLOW);
    });
    hold.write(`GET /hold?sid=${encodeURIComponent(new URL(url).searchParams.get('sid'))} HTTP/1.1\r\nHost: ${hostname}:${port}\r\n\r\n`);
    assert.equal(await header, 'HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n');

    // Past the deadline the idle connections are gone; the open WebSocket
    // and the hold, idle as well, are not.
    for (const end = Date.now() + 7500 * SLOW; cut < sockets.length && Date.now() < end;) await page.waitForTimeout(50);
    assert.equal(cut, sockets.length, 'every idle connection was closed');
    assert.equal(await statusOf(page, 0), 'open');
    await typeIn(page, 0, 'echo still$((2+2))\n');
    await waitText(page, 0, /^still4$/m);
    assert.equal(holdClosed, false);
    assert.deepEqual(page.errors, []);

    // Ending the hold drops the session: the pane loses its shell.
    hold.destroy();
    await waitText(page, 0, /连接已断开/);
    await page.close();
  } finally {
    sockets.forEach((s) => s.destroy());
    assert.equal(await h.stop(), 0, 'the second harness ends cleanly');
  }
});

test('host list errors, an empty list, and the bridge going away', TEST, async () => {
  const url = await harness.attach([{ title: 'a', team: 1, host: 1 }, { title: 'b', team: 1, host: 2 }]);
  const page = await openPage(url);
  await waitOpen(page, 0);
  await waitOpen(page, 1);
  assert.equal(await page.locator('#grid').getAttribute('class'), 'split-2');

  await harness.send({ cmd: 'failList', error: '服务不可用' });
  await cell(page, 1).locator('button.switch').click();
  await page.waitForFunction(() => !document.querySelector('#backdrop .error').hidden);
  assert.equal(await page.locator('#backdrop .error').innerText(), '服务不可用');
  await page.locator('#backdrop header .close').click();
  await harness.send({ cmd: 'failList', error: '' });
  await harness.send({ cmd: 'hosts', hosts: [] });
  await cell(page, 1).locator('button.switch').click();
  await page.waitForSelector('#backdrop .empty');
  assert.equal(await page.locator('#backdrop .empty').innerText(), '暂无可用主机');
  await page.locator('#backdrop header .close').click();
  await harness.send({ cmd: 'hosts', hosts: HOSTS });

  // A switch the bridge cannot open keeps the pane on its shell.
  await harness.send({ cmd: 'failOpen', host: 5, error: '认证失败' });
  await cell(page, 1).locator('button.switch').click();
  await page.waitForFunction(() => document.querySelectorAll('#backdrop .entry').length === 6);
  await page.locator('#backdrop .entry').nth(4).click();
  await waitText(page, 1, /认证失败/);
  assert.equal(await statusOf(page, 1), 'open');

  // The bridge closes: every pane shows the loss, and reconnecting fails.
  await harness.send({ cmd: 'close' });
  for (let i = 0; i < 2; i++) {
    await waitText(page, i, /连接已断开/);
    assert.equal(await statusOf(page, i), 'closed');
    assert.equal(await cell(page, i).locator('.status').innerText(), '已断开');
  }
  await cell(page, 0).locator('button.reconnect').click();
  await waitText(page, 0, /连接失败/);
  assert.equal(await statusOf(page, 0), 'error');
  assert.equal(await cell(page, 0).locator('.status').innerText(), '错误');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// ---- input under load ----

// These tests run on a bridge of their own: an earlier test closes the
// shared one.
// Stopped after the test however it ends: a harness left running keeps
// node from exiting, and a failed case would wait out the run's limit.
async function ownHarness(t) {
  const h = await Harness.start(process.env.KELVARO_TERMHARNESS);
  t.after(async () => { if (h.proc.exitCode === null && h.proc.signalCode === null) await h.stop(); });
  await h.send({ cmd: 'hosts', hosts: HOSTS });
  return h;
}

// Waits until the page was sent exactly what host's shells wrote.
async function waitDelivered(h, page, host, what, ms = 10000 * SLOW) {
  const end = Date.now() + ms;
  let wrote;
  for (;;) {
    wrote = (await h.send({ cmd: 'output', host })).bytes;
    if (page.received === wrote || Date.now() > end) break;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.equal(page.received, wrote, `${what}: the page got every byte the shell wrote`);
}

// What the bridge has written to a host's shell since the last reset.
const inputOf = async (h, host) => (await h.send({ cmd: 'input', host })).input;

async function waitInput(h, host, pred, what, ms = 10000 * SLOW) {
  const end = Date.now() + ms;
  let got = '';
  while (Date.now() < end) {
    got = await inputOf(h, host);
    if (pred(got)) return got;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`host ${host}: ${what} not received; got ${JSON.stringify(got.length > 200 ? got.slice(0, 100) + '…' + got.slice(-100) : got)}`);
}

// Virtual key codes of the keys the tests type.
function vkOf(c) {
  if (/[a-z0-9]/i.test(c)) return c.toUpperCase().charCodeAt(0);
  return { ' ': 32, '-': 189, '$': 52, '(': 57, ')': 48, '%': 53 }[c];
}

// Keys pressed at the given time (seconds since the epoch, after the page
// was loaded) but handed to the page only now: as a busy web view delivers
// the keys it queued.
async function keysPressedAt(cdp, text, at, step = 0.012) {
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    const timestamp = at + i * step;
    const shift = /[A-Z$()%]/.test(c) ? 8 : 0;
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyDown', key: c, text: c, unmodifiedText: c,
      windowsVirtualKeyCode: vkOf(c), modifiers: shift, timestamp });
    await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: c, windowsVirtualKeyCode: vkOf(c), modifiers: shift, timestamp });
  }
}

async function clickAt(cdp, page, i, timestamp) {
  const b = await cell(page, i).locator('.xterm-screen').boundingBox();
  const at = { x: b.x + b.width / 2, y: b.y + b.height / 2, button: 'left', clickCount: 1, timestamp };
  await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', ...at });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', ...at });
}

test('keys handled late still reach the pane they were typed in, while two panes flood', TEST, async (t) => {
  const h = await ownHarness(t);
  const url = await h.attach([1, 2, 3, 4].map((h) => ({ title: `p${h}`, team: 1, host: h })));
  const page = await openPage(url, { width: 1200, height: 760 });
  for (let i = 0; i < 4; i++) await waitOpen(page, i);
  for (let i = 0; i < 4; i++) await waitText(page, i, new RegExp(`h${i + 1}\\$ `));
  for (const i of [0, 1]) {
    await typeIn(page, i, 'yes $(printf %080d 0)\n');
    await waitText(page, i, /^0{40,}$/m);
  }
  await h.send({ cmd: 'resetInput' });
  const cdp = await page.context().newCDPSession(page);

  // Typed into the third pane at 12 ms a key, the fourth clicked 0.3 s
  // after the last key, then typed into; but the web view handles the click
  // after the first eleven keys and the rest of them after it.
  const a = 'echo PANE-A-0123456789', b = 'echo PANE-B';
  const t0 = Date.now() / 1000 - 1.5;
  await clickAt(cdp, page, 2, t0);
  const tKeys = t0 + 0.1, tClick = tKeys + a.length * 0.012 + 0.3;
  await keysPressedAt(cdp, a.slice(0, 11), tKeys);
  await clickAt(cdp, page, 3, tClick);
  await keysPressedAt(cdp, a.slice(11), tKeys + 11 * 0.012);
  await keysPressedAt(cdp, b, tClick + 0.2);

  await waitInput(h, 4, (s) => s.length >= b.length, 'the keys typed after the click');
  await waitInput(h, 3, (s) => s.length >= a.length, 'every key typed before the click');
  assert.equal(await inputOf(h, 3), a, 'the third pane\'s shell got exactly the keys typed there');
  assert.equal(await inputOf(h, 4), b, 'the fourth pane\'s shell got exactly the keys typed there');
  assert.equal(await inputOf(h, 1), '', 'nothing reached a flooding pane');
  assert.equal(await inputOf(h, 2), '', 'nothing reached a flooding pane');
  await waitText(page, 2, /PANE-A-0123456789/);

  // A key pressed for a pane that was closed before the key was handled
  // goes nowhere.
  await h.send({ cmd: 'resetInput' });
  const t1 = Date.now() / 1000 - 1;
  await clickAt(cdp, page, 2, t1);
  await cell(page, 2).locator('button.close').click();
  await keysPressedAt(cdp, 'lost', t1 + 0.05);
  await clickAt(cdp, page, 3, Date.now() / 1000);
  await keysPressedAt(cdp, 'kept', Date.now() / 1000);
  await waitInput(h, 4, (s) => s.length >= 4, 'the keys typed after the close');
  assert.equal(await inputOf(h, 4), 'kept');
  assert.equal(await inputOf(h, 3), '');
  for (const i of [0, 1]) await typeIn(page, i, '\x03');
  await cdp.detach();
  assert.deepEqual(page.errors, []);
  await page.close();
  assert.equal(await h.stop(), 0, 'the harness ends cleanly');
});

// A paste as the browser hands it to the terminal.
async function pasteInto(page, i, text) {
  await cell(page, i).locator('.xterm-helper-textarea').evaluate((ta, t) => {
    const dt = new DataTransfer();
    dt.setData('text/plain', t);
    ta.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  }, text);
}

test('keys typed just before a paste of more than 1 MB, and the paste, reach the shell in order and whole', TEST, async (t) => {
  const h = await ownHarness(t);
  const lines = (n, line) => { let s = ''; for (let k = 0; s.length < n; k++) s += line(k) + '\n'; return s.slice(0, n - 1) + '\n'; };
  const cases = [
    { name: '1.1 MB of lines', text: lines(1100000, (k) => String(k).padStart(79, '0')) },
    // Pieces that end between the two halves of a character, and text that
    // grows when escaped for JSON.
    { name: 'wide characters and tabs', text: 'x' + lines(1200000, (k) => (k % 2 ? '😀'.repeat(60) : `\t${k}\t`.repeat(20))) },
  ];
  const dir = fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'kelvaro-paste-'));
  const url = await h.attach([{ title: 'paste', team: 1, host: 1 }]);
  const page = await openPage(url);
  await waitOpen(page, 0);
  await waitText(page, 0, /h1\$ /);
  try {
    for (const [n, c] of cases.entries()) {
      const file = path.join(dir, `p${n}.txt`);
      await h.send({ cmd: 'resetInput' });
      const typed = `clear; cat > ${file}\r`;
      await typeIn(page, 0, typed.replace('\r', '\n'));
      // cat runs once the screen was cleared: the paste goes to it, not to
      // the shell's line editor.
      await page.waitForFunction(() => !/h1\$/.test(document.querySelector('.xterm-rows').innerText));
      await pasteInto(page, 0, c.text);
      const want = typed + c.text.replace(/\n/g, '\r');
      const size = Buffer.byteLength(want);
      const got = await waitInput(h, 1, (s) => Buffer.byteLength(s) >= size, `${c.name}: all of the paste`, 60000 * SLOW);
      assert.ok(got === want, `${c.name}: the shell got ${Buffer.byteLength(got)} bytes, not the keys and then the paste ` +
                `(${size} bytes); first difference at ${[...want].findIndex((ch, k) => got[k] !== ch)}`);
      await page.keyboard.press('Control+D');
      // The prompt ends the screen, though not always at a line's start: a
      // terminal's line discipline drops echoes it cannot write while the
      // output is held back (here by the page's acknowledgements), as any
      // terminal under flow control does. What the bridge must do is bring
      // every byte the shell wrote to the page.
      await waitText(page, 0, /h1\$\s*$/, 60000 * SLOW);
      await waitDelivered(h, page, 1, c.name);
      assert.ok(fs.readFileSync(file, 'utf8') === c.text, `${c.name}: cat read the paste whole`);
    }
    assert.equal(await statusOf(page, 0), 'open');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  assert.deepEqual(page.errors, []);
  await page.close();
  assert.equal(await h.stop(), 0, 'the harness ends cleanly');
});
