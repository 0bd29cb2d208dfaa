// The real terminal window process under Xvfb against a scripted bridge:
// hold, placement, title bindings, close, and the failure paths.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { spawn, execFileSync } from 'node:child_process';
import { Harness } from '../support/termharness/client.mjs';

const WINDOW = process.env.KELVARO_WINDOW_CMD.split(' ');  // e.g. "/path/kelvaro"
const ARTIFACTS = process.env.KELVARO_ARTIFACTS;
fs.mkdirSync(ARTIFACTS, { recursive: true });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Limits stretch in the sanitizer build, where everything runs slower, and
// by the run's load factor (1-4), as the test's ctest limit does.
const LOAD = Math.min(4, Math.max(1, Math.floor(Number(process.env.KELVARO_LOAD_SCALE)) || 1));
const SCALE = Number(process.env.KELVARO_TIMEOUT_SCALE || 1) * LOAD;
// Each test gives up after this long instead of hanging the file.
const TEST = { timeout: 90000 * SCALE };

// Polls pred (it may be async) until it holds; a failure naming what after ms.
async function until(pred, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    if (await pred()) return;
    if (Date.now() >= end) throw new Error(`waited ${ms} ms for ${what}`);
    await sleep(20);
  }
}

// The box (x0,y0 x1,y1) of the pixels that differ between two screens of
// that width (RGB bytes, 8 bits each).
function changedBox(a, b, width) {
  let x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
  for (let i = 0; i < a.length; i += 3) {
    if (a[i] === b[i] && a[i + 1] === b[i + 1] && a[i + 2] === b[i + 2]) continue;
    const x = (i / 3) % width, y = Math.floor(i / 3 / width);
    x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
  }
  return x1 < 0 ? 'nowhere' : `${x0},${y0} ${x1},${y1}`;
}

// Waits until the window has finished drawing, then keeps the screen as the
// artefact name. A focused pane's caret blinks, and on a loaded machine two
// looks in a row (each a second or more) often catch it in both states, so
// a look that equals one of the two before it counts as still: a window
// still drawing does not go back to an earlier picture, a blink does.
async function keepScreen(name, what) {
  const width = Number(xdo('getdisplaygeometry').split(' ')[0]);
  const looks = [];
  let changed = '';
  await until(() => {
    const now = execFileSync('import', ['-window', 'root', '-depth', '8', 'rgb:-'], { maxBuffer: 64 << 20 });
    const still = looks.some((l) => l.equals(now));
    if (looks.length && !still) changed = changedBox(looks[looks.length - 1], now, width);
    looks.push(now);
    if (looks.length > 2) looks.shift();
    return still;
  }, 20000 * SCALE, `${what} to stay still`).catch((e) => { throw new Error(`${e.message} (the last change: ${changed})`); });
  execFileSync('import', ['-window', 'root', path.join(ARTIFACTS, name)]);
}

// p, or a failure naming what did not happen within ms.
function within(p, ms, what) {
  let t;
  const late = new Promise((_, reject) => { t = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms); });
  return Promise.race([p, late]).finally(() => clearTimeout(t));
}

// Our own lines of a window process's standard error: WebKit, GTK, GLib and
// Mesa write messages of their own there (e.g. at close), which no test may
// depend on.
const FOREIGN = [
  /^\(.+:\d+\): /,             // GLib: (prog:pid): Domain-LEVEL **: ...
  /^\*\* \(.+:\d+\)/,           // GLib criticals
  /^(Gtk|Gdk|GLib|GLib-GObject|GStreamer|Pango|Atk|dbind)-/,
  /WebKit bug|NetworkLoad|WebProcess|WebKitNetworkProcess/,
  /^(libEGL|MESA|Mesa|libGL|Fontconfig|AT-SPI|at-spi|dbus)/i,
];
const ours = (stderr) => stderr.split('\n').filter((l) => l !== '' && !FOREIGN.some((re) => re.test(l)))
  .map((l) => l + '\n').join('');

// A stand-in for the bridge: "/hold" as the bridge answers it, and a page
// that runs the commands the test queues for it.
const servers = new Set();
function fakeBridge({ holdMode = 'ok' } = {}) {
  const held = new Set();
  const holds = [];
  const queue = [];
  const server = http.createServer((req, res) => {
    const u = new URL(req.url, 'http://x');
    if (u.pathname === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!DOCTYPE html><html><head><meta charset="utf-8"><title>t</title></head>
<body style="background:#08c"><h1>window test</h1><script>
async function poll() {
  try {
    const r = await fetch('/next');
    const c = await r.json();
    if (c.cmd === 'title') termTitle(c.arg);
    if (c.cmd === 'close') termClose();
  } catch (e) {}
  setTimeout(poll, 50);
}
poll();
</script></body></html>`);
      return;
    }
    if (u.pathname === '/hold') {
      // Answered like the bridge does once it has taken the connection over.
      holds.push(`${req.method} ${req.url} HTTP/${req.httpVersion}\r\n` +
                 req.rawHeaders.map((v, i) => (i % 2 ? v + '\r\n' : v + ': ')).join('') + '\r\n');
      if (holdMode === 'silent') return;
      const sids = (u.searchParams.get('sid') || '').split(',');
      if (holdMode === 'refuse' || sids.some((s) => held.has(s))) {
        res.writeHead(404, { 'Content-Type': 'application/json; charset=utf-8' });
        res.end('{"error":"会话不存在"}\n');
        return;
      }
      sids.forEach((s) => held.add(s));
      req.socket.write('HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n');
      req.socket.on('close', () => sids.forEach((s) => held.delete(s)));
      return;
    }
    if (u.pathname === '/next') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(queue.shift() || {}));
      return;
    }
    res.writeHead(404);
    res.end();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      const close = () => { servers.delete(close); server.closeAllConnections(); server.close(); };
      servers.add(close);
      resolve({ server, base, held, holds, queue, close });
    });
  });
}

const children = new Set();
function runWindow(url, { env = process.env, stdin = null } = {}) {
  const child = spawn(WINDOW[0], [...WINDOW.slice(1), '--term', stdin === null ? url : '-'], {
    env, stdio: ['pipe', 'pipe', 'pipe'],
  });
  if (stdin !== null) child.stdin.end(stdin);
  else child.stdin.end();
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  children.add(child);
  const exited = new Promise((resolve) => child.on('exit', (code) => { children.delete(child); resolve({ code, stderr }); }));
  // The clock starts when a test waits for the end.
  return { child, get done() { return within(exited, 30000 * SCALE, `the window process for ${url ?? 'standard input'} to end`); } };
}

function xdo(...args) {
  try { return execFileSync('xdotool', args, { encoding: 'utf8' }).trim(); } catch { return ''; }
}

// Keys typed into a pane before its socket is open go nowhere, and under
// load the socket opens well after the window shows: wait for each pane's
// socket (the page sizes its shell through it first) before typing.
async function socketsOpen(harness, hosts) {
  for (const h of hosts)
    await harness.waitEvent((e) => e.ev === 'size' && e.host === h, 30000 * SCALE)
      .catch(() => assert.fail(`waited ${30000 * SCALE} ms for the socket of host ${h}'s pane`));
}

// What the shells of those hosts got, asked one at a time: the harness
// client matches replies to commands by their order, so commands sent at
// once would all get the first one's reply.
async function inputsOf(input, hosts) {
  const out = [];
  for (const h of hosts) out.push(await input(h));
  return out;
}

async function waitWindow(name, ms = 20000 * SCALE) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const id = xdo('search', '--name', `^${name}$`).split('\n')[0];
    if (id) return id;
    await sleep(100);
  }
  throw new Error(`no window named ${name}`);
}

function geometry(id) {
  const out = xdo('getwindowgeometry', '--shell', id);
  const g = {};
  for (const line of out.split('\n')) { const [k, v] = line.split('='); g[k] = Number(v); }
  return g;
}

// The window's geometry once it is where `want` says (the window is moved
// to its place after it is mapped, which a loaded machine can show late),
// or as it is after the wait: the caller's asserts name what differs.
async function placed(id, want) {
  let g = {};
  await until(() => {
    g = geometry(id);
    return Object.entries(want).every(([k, v]) => g[k] === v);
  }, 5000 * SCALE, 'the window in its place').catch(() => {});
  return g;
}

function wmName(id) {
  return execFileSync('xprop', ['-id', id, '_NET_WM_NAME'], { encoding: 'utf8' });
}

let current = null;
after(() => {
  children.forEach((c) => c.kill('SIGKILL'));
  servers.forEach((close) => close());
});

test('holds, places, titles and closes the window', TEST, async () => {
  const fb = await fakeBridge();
  current = fb;
  const url = `${fb.base}/?host=1&label=web+shell&sid=aa11&title=web+shell`;
  const w = runWindow(url);
  const id = await waitWindow('web shell');
  assert.deepEqual([...fb.held], ['aa11']);
  assert.equal(fb.holds[0], `GET /hold?sid=aa11 HTTP/1.1\r\nHost: ${fb.base.slice(7)}\r\n\r\n`);
  const g = await placed(id, { WIDTH: 1100, HEIGHT: 700, X: 90, Y: 162 });
  assert.equal(g.WIDTH, 1100);
  assert.equal(g.HEIGHT, 700);
  assert.equal(g.X, 90);   // centred on the 1280 x 1024 screen
  assert.equal(g.Y, 162);

  // A second window for the same page fails its hold.
  const second = await runWindow(url).done;
  assert.equal(second.code, 1);
  assert.equal(ours(second.stderr), '无法保持终端窗口\n');

  fb.queue.push({ cmd: 'title', arg: '页面标题' });
  await waitWindow('页面标题');
  assert.match(wmName(id), /页面标题/);
  fb.queue.push({ cmd: 'title', arg: '' });
  await waitWindow('Kelvaro');
  await keepScreen('window-one-pane.png', 'the window');

  fb.queue.push({ cmd: 'close' });
  const r = await w.done;
  assert.equal(r.code, 0, r.stderr);
  assert.equal(ours(r.stderr), '');
  await until(() => fb.held.size === 0, 1000 * SCALE, 'the hold to end').catch(() => {});
  assert.equal(fb.held.size, 0, 'the hold ends with the window');
  fb.close();
});

test('several panes: 1440 x 860 fitted into the screen; URL from standard input', TEST, async () => {
  const fb = await fakeBridge();
  current = fb;
  const url = `${fb.base}/?host=1%2C2&label=%E5%88%86%E5%B1%8F+%C3%972&sid=aa%2Cbb&title=a%0Ab`;
  const w = runWindow(null, { stdin: url + '\n' });
  const id = await waitWindow('分屏 ×2');
  assert.deepEqual([...fb.held].sort(), ['aa', 'bb']);
  const g = await placed(id, { WIDTH: 1280, HEIGHT: 860, X: 0, Y: 82 });
  assert.equal(g.WIDTH, 1280);
  assert.equal(g.HEIGHT, 860);
  assert.equal(g.X, 0);
  assert.equal(g.Y, 82);
  fb.queue.push({ cmd: 'close' });
  const r = await w.done;
  assert.equal(r.code, 0, r.stderr);
  fb.close();
});

test('failures end with status 1 and the error text', TEST, async () => {
  const refuse = await fakeBridge({ holdMode: 'refuse' });
  current = refuse;
  let r = await runWindow(`${refuse.base}/?sid=cc`).done;
  assert.deepEqual([r.code, ours(r.stderr)], [1, '无法保持终端窗口\n']);
  refuse.close();

  r = await runWindow('http://127.0.0.1:1/?title=x').done;
  assert.deepEqual([r.code, ours(r.stderr)], [1, '无法保持终端窗口\n']);

  r = await runWindow('', { stdin: '' }).done;
  assert.deepEqual([r.code, ours(r.stderr)], [1, '无法保持终端窗口\n']);

  const silent = await fakeBridge({ holdMode: 'silent' });
  current = silent;
  const t0 = Date.now();
  r = await runWindow(`${silent.base}/?sid=dd`).done;
  assert.equal(r.code, 1);
  assert.match(ours(r.stderr), /i\/o timeout\n$/);
  assert.ok(Date.now() - t0 >= 4900, 'waits the full 5 s');
  silent.close();

  const nodisp = await fakeBridge();
  current = nodisp;
  const env = { ...process.env };
  delete env.DISPLAY;
  r = await runWindow(`${nodisp.base}/?sid=ee`, { env }).done;
  assert.deepEqual([r.code, ours(r.stderr)], [1, '没有找到 WebKitGTK 运行时\n']);
  await until(() => nodisp.held.size === 0, 1000 * SCALE, 'the hold to close').catch(() => {});
  assert.equal(nodisp.held.size, 0, 'the hold is closed on the way out');
  nodisp.close();
});

test('120 DPI: 1375 x 875 fitted into the 1280 x 1024 work area', TEST, async () => {
  execFileSync('xprop', ['-root', '-format', 'RESOURCE_MANAGER', '8s', '-set', 'RESOURCE_MANAGER', 'Xft.dpi: 120\n']);
  try {
    const fb = await fakeBridge();
    current = fb;
    const w = runWindow(`${fb.base}/?sid=ff&title=dpi`);
    const g = await placed(await waitWindow('dpi'), { X: 0, Y: 74, WIDTH: 1280, HEIGHT: 875 });
    assert.deepEqual([g.X, g.Y, g.WIDTH, g.HEIGHT], [0, 74, 1280, 875]);
    fb.queue.push({ cmd: 'close' });
    assert.equal((await w.done).code, 0);
    fb.close();
  } finally {
    execFileSync('xprop', ['-root', '-remove', 'RESOURCE_MANAGER']);
  }
});

// The real page in the real window, with the real bridge behind it.
test('shows the page from the bridge; closing the panes ends the process and the sessions', TEST, async () => {
  const harness = await Harness.start(process.env.KELVARO_TERMHARNESS);
  try {
    await harness.send({ cmd: 'hosts', hosts: [{ id: 1, mark: 'alpha', ip: '10.0.0.1', user: 'a' },
                                               { id: 2, mark: 'beta', ip: '10.0.0.2', user: 'b' }] });
    const url = await harness.attach([{ title: 'one', team: 1, host: 1 }, { title: 'two', team: 1, host: 2 }]);
    const w = runWindow(url);
    const id = await waitWindow('分屏 ×2');
    await harness.waitEvent((e) => e.ev === 'open' && e.host === 1);
    await harness.waitEvent((e) => e.ev === 'open' && e.host === 2);
    const again = await runWindow(url).done;
    assert.deepEqual([again.code, ours(again.stderr)], [1, '无法保持终端窗口\n']);

    // Keys typed into the web view reach the shell of the pane clicked.
    await socketsOpen(harness, [1, 2]);
    const g = geometry(id);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kelvaro-win-'));
    const marker = path.join(dir, 'typed');
    // Typed again when the file does not come (a page that was not ready).
    const end = Date.now() + 15000 * SCALE;
    while (!fs.existsSync(marker) && Date.now() < end) {
      xdo('mousemove', String(g.X + g.WIDTH - 100), String(g.Y + 300), 'click', '1');
      xdo('type', '--delay', '20', `touch ${marker}\n`);
      await until(() => fs.existsSync(marker), 2000 * SCALE, 'the typed command').catch(() => {});
    }
    assert.ok(fs.existsSync(marker), 'typed command ran in the shell');
    fs.rmSync(dir, { recursive: true, force: true });
    await keepScreen('window-two-panes.png', 'the two panes');

    // The right pane's close button, then the remaining pane's, which is
    // then at the same place: the last close calls termClose.
    const closeX = String(g.X + g.WIDTH - 8 - 14);
    const closeY = String(g.Y + 16);
    xdo('mousemove', closeX, closeY, 'click', '1');
    await waitWindow('one|alpha');
    await keepScreen('window-one-left.png', 'the remaining pane');
    xdo('mousemove', closeX, closeY, 'click', '1');
    const r = await w.done;
    assert.equal(r.code, 0, r.stderr);
    await harness.waitEvent((e) => e.ev === 'closed' && e.host === 1);
    await harness.waitEvent((e) => e.ev === 'closed' && e.host === 2);
    // The hold ended with the process: the bridge no longer knows the sessions.
    const sid = new URL(url).searchParams.get('sid').split(',')[0];
    let status = 0;
    await until(async () => {
      status = (await fetch(`${new URL(url).origin}/reconnect?sid=${sid}`, { method: 'POST' })).status;
      return status === 404;
    }, 2500 * SCALE, 'the bridge to forget the sessions').catch(() => {});
    assert.equal(status, 404);
  } finally {
    assert.equal(await harness.stop(), 0, 'the harness ends cleanly');
  }
});

// The web view handles keys one at a time; while two panes flood it falls
// behind, and a click made after the last key could be handled before the
// keys still queued, which then went to the pane clicked.
test('two floods: keys typed before a click reach the pane they were typed in', TEST, async () => {
  const harness = await Harness.start(process.env.KELVARO_TERMHARNESS);
  let w = null;
  try {
    await harness.send({ cmd: 'hosts', hosts: [1, 2, 3, 4].map((h) => ({ id: h, mark: `h${h}`, ip: `10.0.0.${h}`, user: '' })) });
    const url = await harness.attach([1, 2, 3, 4].map((h) => ({ title: `p${h}`, team: 1, host: h })));
    w = runWindow(url);
    const id = await waitWindow('分屏 ×4');
    await socketsOpen(harness, [1, 2, 3, 4]);
    const g = geometry(id);
    xdo('windowfocus', id);
    const click = (i) => xdo('mousemove', String(Math.round(g.X + (i % 2 ? 0.75 : 0.25) * g.WIDTH)),
                             String(Math.round(g.Y + (i < 2 ? 0.25 : 0.75) * g.HEIGHT)), 'click', '1');
    const input = async (host) => (await harness.send({ cmd: 'input', host })).input;
    // The page may take a while to move the focus to the pane clicked: type until the keys arrive.
    async function typeInto(i, text, ms = 15000 * SCALE) {
      const end = Date.now() + ms;
      for (;;) {
        const before = (await input(i + 1)).length;
        click(i);
        xdo('type', '--delay', '12', text);
        for (let until = Date.now() + 1000 * SCALE, seen = before; ;) {
          const got = await input(i + 1);
          if (/[\r\n]/.test(got.split(text.trim())[1] || '')) return;
          // While keys still arrive (a flooding pane takes them slowly),
          // wait for the rest before typing again.
          if (got.length !== seen) {
            seen = got.length;
            until = Date.now() + 1000 * SCALE;
          }
          if (Date.now() >= until) break;
          await sleep(50);
        }
        if (Date.now() > end) assert.fail(`pane ${i + 1}: "${text.trim()}" never reached its shell (got ${JSON.stringify(await input(i + 1))})`);
      }
    }
    for (let i = 0; i < 4; i++) await typeInto(i, 'true\n');
    for (const i of [0, 1]) await typeInto(i, 'yes $(printf %080d 0)\n');
    // A retry of typeInto may still be on its way: the set-up's keys have
    // all arrived once no pane's shell gets any for a while.
    for (let last = '', still = 0; still < 10;) {
      const now = JSON.stringify(await inputsOf(input, [1, 2, 3, 4]));
      still = now === last ? still + 1 : 0;
      last = now;
      await sleep(100 * SCALE);
    }
    await harness.send({ cmd: 'resetInput' });

    const a = 'echo PANE-A-0123456789', b = 'echo PANE-B';
    click(2);
    xdo('type', '--delay', '12', a);
    click(3);
    xdo('type', '--delay', '12', b);
    const end = Date.now() + 20000 * SCALE;
    let got = {};
    while (Date.now() < end) {
      got = { 3: await input(3), 4: await input(4) };
      if (got[3].length >= a.length && got[4].length >= b.length) break;
      await sleep(100);
    }
    execFileSync('import', ['-window', 'root', path.join(ARTIFACTS, 'window-keys-under-flood.png')]);
    assert.deepEqual(got, { 3: a, 4: b }, 'each shell got exactly the keys typed into its pane');
    assert.equal(await input(1), '');
    assert.equal(await input(2), '');
  } finally {
    if (w) {
      w.child.kill('SIGKILL');
      await w.done.catch(() => {});
    }
    assert.equal(await harness.stop(), 0, 'the harness ends cleanly');
  }
});

// A paste by the middle button took the same overtaking path: it landed in
// the middle of keys typed before it.
test('a flood: a paste by the middle button comes after the keys typed before it', TEST, async () => {
  const harness = await Harness.start(process.env.KELVARO_TERMHARNESS);
  let w = null;
  try {
    await harness.send({ cmd: 'hosts', hosts: [1, 2].map((h) => ({ id: h, mark: `h${h}`, ip: `10.0.0.${h}`, user: '' })) });
    const url = await harness.attach([1, 2].map((h) => ({ title: `p${h}`, team: 1, host: h })));
    w = runWindow(url);
    const id = await waitWindow('分屏 ×2');
    await socketsOpen(harness, [1, 2]);
    const g = geometry(id);
    xdo('windowfocus', id);
    const at = (i, x, y) => [String(Math.round(g.X + i * g.WIDTH / 2 + x)), String(Math.round(g.Y + y))];
    const input = async (host) => (await harness.send({ cmd: 'input', host })).input;
    async function waitInput(host, pred, ms) {
      for (const end = Date.now() + ms; Date.now() < end;) {
        if (pred(await input(host))) return true;
        await sleep(50);
      }
      return false;
    }
    const ended = (text) => (s) => /[\r\n]/.test(s.split(text)[1] || '');
    // The page may take a while to move the focus to the pane clicked: type until the keys arrive.
    async function typeInto(i, text) {
      for (const end = Date.now() + 15000 * SCALE; ;) {
        xdo('mousemove', ...at(i, 300, 300), 'click', '1');
        xdo('type', '--delay', '12', 'true\n');
        if (await waitInput(i + 1, ended('true'), 3000 * SCALE)) break;
        if (Date.now() > end) assert.fail(`pane ${i + 1} never took keys (the shells got ${JSON.stringify(await inputsOf(input, [1, 2]))})`);
      }
      xdo('type', '--delay', '12', text + '\n');
      assert.ok(await waitInput(i + 1, ended(text), 20000 * SCALE), `pane ${i + 1}: "${text}" never reached its shell`);
    }
    await typeInto(1, 'yes $(printf %080d 0)');
    await typeInto(0, 'echo ready');
    // What the middle button pastes here (the shell's line editor asks for
    // bracketed pastes, so even an empty selection sends its brackets).
    let pasted = '';
    for (const end = Date.now() + 30000 * SCALE; !pasted;) {
      await harness.send({ cmd: 'resetInput' });
      xdo('click', '2');
      if (await waitInput(1, (s) => s !== '', 3000 * SCALE)) pasted = await input(1);
      else if (Date.now() > end) assert.fail('the middle button pastes nothing here');
    }
    await harness.send({ cmd: 'resetInput' });

    const typed = 'echo HEAD-0123456789-TAIL';
    xdo('type', '--delay', '12', typed);
    xdo('click', '2');
    const want = typed + pasted;
    await waitInput(1, (s) => s.length >= want.length, 20000 * SCALE);
    execFileSync('import', ['-window', 'root', path.join(ARTIFACTS, 'window-paste-under-flood.png')]);
    assert.equal(await input(1), want, 'the keys first, then the paste');
  } finally {
    if (w) {
      w.child.kill('SIGKILL');
      await w.done.catch(() => {});
    }
    assert.equal(await harness.stop(), 0, 'the harness ends cleanly');
  }
});

// The web processes of the window process pid (its children): the page's,
// and at times a spare one the web view keeps ready (and may end).
function webProcessesOf(pid) {
  const out = [];
  for (const d of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${d}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(rest[1]) === pid && fs.readFileSync(`/proc/${d}/comm`, 'utf8').startsWith('WebKitWebProces')) out.push(Number(d));
    } catch { /* gone meanwhile */ }
  }
  return out;
}

// Sends sig to each of pids that is still there.
function signalAll(pids, sig) {
  for (const p of pids) {
    try {
      process.kill(p, sig);
    } catch { /* ended meanwhile */ }
  }
}

// A loaded machine can keep the page from handling input for longer than
// the window waits for it to make progress. A click and the keys typed
// right after it, given while the page stalls, must still reach the shell
// of the pane clicked, and only that one.
test('a page that stalls: keys typed right after a click go to the pane clicked', TEST, async () => {
  const harness = await Harness.start(process.env.KELVARO_TERMHARNESS);
  let w = null, stalled = [];
  try {
    await harness.send({ cmd: 'hosts', hosts: [1, 2].map((h) => ({ id: h, mark: `h${h}`, ip: `10.0.0.${h}`, user: '' })) });
    const url = await harness.attach([1, 2].map((h) => ({ title: `p${h}`, team: 1, host: h })));
    w = runWindow(url);
    const id = await waitWindow('分屏 ×2');
    await socketsOpen(harness, [1, 2]);
    const g = geometry(id);
    xdo('windowfocus', id);
    const input = async (host) => (await harness.send({ cmd: 'input', host })).input;
    async function waitInput(host, pred, ms, what) {
      for (const end = Date.now() + ms; Date.now() < end;) {
        if (pred(await input(host))) return;
        await sleep(50);
      }
      assert.fail(`waited ${ms} ms for ${what} (the shells got ${JSON.stringify(await inputsOf(input, [1, 2]))})`);
    }
    const at = (i) => [String(Math.round(g.X + i * g.WIDTH / 2 + 300)), String(Math.round(g.Y + 300))];
    // Pane 1 takes keys first, so the page has shown it can.
    for (const end = Date.now() + 15000 * SCALE; ;) {
      xdo('mousemove', ...at(0), 'click', '1');
      xdo('type', '--delay', '12', 'true\n');
      try {
        await waitInput(1, (s) => /true[\r\n]/.test(s), 3000 * SCALE, 'pane 1 to take keys');
        break;
      } catch (e) {
        if (Date.now() > end) throw e;
      }
    }
    await harness.send({ cmd: 'resetInput' });

    const wps = webProcessesOf(w.child.pid);
    assert.ok(wps.length > 0, 'the window process has its web process');
    // The page stalls while the click and the keys come, for longer than
    // the window waits for it to make progress (2 s; its timer may run late
    // on a loaded machine) and well short of the 30 s after which the
    // window takes a page that never answers for gone.
    stalled = wps;
    signalAll(stalled, 'SIGSTOP');
    xdo('mousemove', ...at(1), 'click', '1');
    xdo('type', '--delay', '12', 'echo STALLED\n');
    await sleep(3000 * LOAD);
    const ended = w.child.exitCode ?? w.child.signalCode;
    signalAll(stalled, 'SIGCONT');
    stalled = [];
    assert.equal(ended, null, 'the window process ended while its page stalled');
    await waitInput(2, (s) => /echo STALLED[\r\n]/.test(s), 20000 * SCALE, 'the keys in pane 2');
    assert.equal(await input(1), '', 'pane 1 got none of the keys');
    assert.match(await input(2), /^echo STALLED[\r\n]$/, 'pane 2 got each key once');
  } finally {
    signalAll(stalled, 'SIGCONT');
    if (w) {
      w.child.kill('SIGKILL');
      const r = await w.done.catch(() => null);
      if (r && r.code !== null && ours(r.stderr)) console.log(`the window process said: ${ours(r.stderr)}`);
    }
    assert.equal(await harness.stop(), 0, 'the harness ends cleanly');
  }
});
