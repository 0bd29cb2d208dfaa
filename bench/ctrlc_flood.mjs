// Ctrl-C on a flood: how long after the key the prompt stands alone on the
// last line of the pane, with the machine idle and with it saturated
// (two busy loops per core), rounds alternated. Run by hand:
//
//   cmake --build build --target kelvaro_termharness
//   node bench/ctrlc_flood.mjs [--rounds 7] [--busy 16]
//
// The real page in headless Chromium, the real bridge and relay of the
// harness, a local bash; the flood is `yes`. Times are taken in the page:
// from the Ctrl-C key event to the first frame that shows the prompt, with
// what the terminal still had to parse at the key.
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { Harness } from '../tests/support/termharness/client.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const arg = (name, def) => {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 ? Number(process.argv[i + 1]) : def;
};
const ROUNDS = arg('rounds', 7);
const BUSY = arg('busy', 2 * os.cpus().length);
const HARNESS = process.env.KELVARO_TERMHARNESS || path.join(here, '../build/tests/support/kelvaro_termharness');
const require = createRequire(path.join(process.env.KELVARO_NODE_MODULES || path.join(here, '../node_modules'), 'x.js'));
const { chromium } = require('playwright-core');

function startBusy(n) {
  return Array.from({ length: n }, () => spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
}
function stopBusy(procs) {
  for (const p of procs) p.kill('SIGKILL');
  return Promise.all(procs.map((p) => (p.exitCode !== null || p.signalCode ? null : new Promise((r) => p.on('exit', r)))));
}

// Resolves with fn's truthy value, polling; fails after ms naming what.
async function until(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One flood cut by Ctrl-C: milliseconds from the key to the prompt alone on
// the last non-blank row.
async function round(page) {
  await page.locator('.xterm-screen').click();
  await page.keyboard.type('yes\n');
  await until(() => page.evaluate(() => /^y$/m.test(document.querySelector('.xterm-rows').innerText)), 20000, 'the flood');
  // Let it run long enough for every queue on the way to fill.
  await page.waitForTimeout(1500);
  await page.evaluate(() => {
    window.__took = null;
    const rows = document.querySelector('.xterm-rows');
    const promptLast = () => {
      const r = [...rows.children].map((d) => d.textContent);
      while (r.length && r[r.length - 1].trim() === '') r.pop();
      return r.length > 0 && /^h1\$\s*$/.test(r[r.length - 1]);
    };
    window.addEventListener('keydown', function onKey(e) {
      if (!(e.ctrlKey && e.key.toLowerCase() === 'c')) return;
      window.removeEventListener('keydown', onKey, true);
      const from = e.timeStamp;
      window.__backlog = window.__undrawn;
      const look = () => {
        if (promptLast()) window.__took = performance.now() - from;
        else requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    }, true);
  });
  await page.keyboard.press('Control+C');
  try {
    const took = await until(() => page.evaluate(() => window.__took), 30000, 'the prompt after Ctrl-C');
    return { took, backlog: await page.evaluate(() => window.__backlog) };
  } catch (e) {
    const rows = await page.evaluate(() => [...document.querySelector('.xterm-rows').children].map((d) => d.textContent));
    throw new Error(`${e.message}; the screen:\n${rows.join('\n')}`);
  }
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s[s.length - 1] };
};

const harness = await Harness.start(HARNESS);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run', '--disable-quic'],
});
const times = { idle: [], busy: [] };
let busy = [];
try {
  await harness.send({ cmd: 'hosts', hosts: [{ id: 1, mark: 'flood', ip: '10.0.0.1', user: '' }] });
  const url = await harness.attach([{ title: 'flood', team: 1, host: 1 }]);
  const page = await browser.newPage({ viewport: { width: 1000, height: 640 } });
  // Counts what the page has handed the terminal and it has not parsed yet:
  // what has to be drawn after the Ctrl-C before the prompt can show.
  await page.addInitScript(() => {
    window.__undrawn = 0;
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
          return write.call(this, data, () => { window.__undrawn -= n; if (cb) cb(); });
        };
      },
    });
  });
  await page.goto(url);
  await until(() => page.evaluate(() => document.querySelector('.cell').dataset.status === 'open'), 20000, 'the pane');
  await until(() => page.evaluate(() => /h1\$/.test(document.querySelector('.xterm-rows').innerText)), 20000, 'the prompt');
  for (let r = 0; r < ROUNDS; r++) {
    for (const kind of r % 2 ? ['busy', 'idle'] : ['idle', 'busy']) {
      if (kind === 'busy') busy = startBusy(BUSY);
      const { took: ms, backlog } = await round(page);
      if (kind === 'busy') {
        await stopBusy(busy);
        busy = [];
      }
      times[kind].push(ms);
      console.log(`round ${r + 1} ${kind.padEnd(4)} ${ms.toFixed(0).padStart(5)} ms  ` +
                  `${(backlog / 1024).toFixed(0).padStart(4)} KiB unparsed at the key  load ${os.loadavg()[0].toFixed(1)}`);
    }
  }
} finally {
  await stopBusy(busy);
  await browser.close();
  await harness.stop();
}
const idle = stats(times.idle), loaded = stats(times.busy);
const f = (s) => `min ${s.min.toFixed(0)} ms, median ${s.median.toFixed(0)} ms, max ${s.max.toFixed(0)} ms`;
console.log(`idle:              ${f(idle)}`);
console.log(`${String(BUSY).padStart(2)} busy loops:     ${f(loaded)}`);
console.log(`ratio busy / idle: min ${(loaded.min / idle.min).toFixed(2)}, median ${(loaded.median / idle.median).toFixed(2)}`);
