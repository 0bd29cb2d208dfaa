// Drives the kelvaro_termharness executable from node tests.
import { spawn } from 'node:child_process';
import readline from 'node:readline';

// Waits stretch in the sanitizer build and by the run's load factor (1-4),
// as the tests' own do.
const LOAD = Math.min(4, Math.max(1, Math.floor(Number(process.env.KELVARO_LOAD_SCALE)) || 1));
const SCALE = Math.max(1, Number(process.env.KELVARO_TIMEOUT_SCALE) || 1) * LOAD;

export class Harness {
  // nofile: the bridge's limit of open files, as a desktop session has it.
  static async start(exe, { nofile } = {}) {
    const h = new Harness(exe, nofile);
    await h.waitEvent((e) => e.ev === 'ready');
    return h;
  }

  constructor(exe, nofile) {
    this.proc = nofile
      ? spawn('sh', ['-c', `ulimit -n ${Number(nofile)} && exec "$0"`, exe], { stdio: ['pipe', 'pipe', 'inherit'] })
      : spawn(exe, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.events = [];
    this.replies = [];
    this.waiters = [];
    readline.createInterface({ input: this.proc.stdout }).on('line', (line) => {
      let msg;
      try { msg = JSON.parse(line); } catch { return; }
      if (msg.ev) this.events.push(msg); else this.replies.push(msg);
      this.waiters = this.waiters.filter((w) => !w());
    });
    this.exited = new Promise((r) => this.proc.on('exit', (code, signal) => r(signal ? 128 : code)));
  }

  // Sends one command and resolves with its reply (one command at a time).
  async send(cmd) {
    const n = this.replies.length;
    this.proc.stdin.write(JSON.stringify(cmd) + '\n');
    return this.until(() => this.replies[n], 10000 * SCALE, `the reply to ${JSON.stringify(cmd).slice(0, 80)}`);
  }

  async attach(panes) {
    const r = await this.send({ cmd: 'attach', panes });
    if (!r.url) throw new Error(r.error || 'attach failed');
    return r.url;
  }

  count(pred) { return this.events.filter(pred).length; }

  waitEvent(pred, ms = 10000 * SCALE) { return this.until(() => this.events.find(pred), ms, `an event ${pred}`); }

  // Resolves with fn's first truthy value; fails after ms naming what it waited for.
  until(fn, ms = 10000 * SCALE, what = String(fn)) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const v = fn();
        if (v) { clearTimeout(t); resolve(v); return true; }
        return false;
      };
      const t = setTimeout(() => { this.waiters = this.waiters.filter((w) => w !== check); reject(new Error(`harness: timed out after ${ms} ms waiting for ${what}`)); }, ms);
      if (!check()) this.waiters.push(check);
    });
  }

  async stop() {
    try { this.proc.stdin.end(JSON.stringify({ cmd: 'quit' }) + '\n'); } catch { /* gone */ }
    const t = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    const code = await this.exited;
    clearTimeout(t);
    return code;
  }
}
