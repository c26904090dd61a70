// A headless Chromium driven over the DevTools protocol directly, for the
// benchmarks that measure WebSocket traffic. Playwright watches every
// WebSocket of the pages it drives and is sent each frame's payload, so at
// tens of MB/s reporting the frames, not the page, sets the pace. This driver
// enables no domain that reports traffic. It offers the few page calls the benchmarks use, with
// Playwright's names.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { CHROMIUM_ARGS, chromiumPath, pollUntil } from '../ui/e2e/harness.mjs';
import { cpuProfile } from './browser_bench.mjs';

// `ws` is one of the front-end's development packages.
const WebSocket = createRequire(new URL('../ui/package.json', import.meta.url))('ws');

class Connection {
  constructor(socket) {
    this.socket = socket;
    this.next = 0;
    this.waiting = new Map();
    this.listeners = [];
    socket.on('message', (data) => {
      const m = JSON.parse(data.toString());
      if (m.id !== undefined) {
        const call = this.waiting.get(m.id);
        this.waiting.delete(m.id);
        if (m.error) call?.reject(new Error(`${call.method}: ${m.error.message}`));
        else call?.resolve(m.result);
      } else {
        for (const l of this.listeners) l(m);
      }
    });
    socket.on('close', () => {
      for (const call of this.waiting.values()) call.reject(new Error(`${call.method}: the browser went away`));
      this.waiting.clear();
    });
  }

  send(method, params = {}, sessionId = undefined) {
    const id = ++this.next;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.socket.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
    });
  }

  // The next event `method` of `sessionId`.
  once(method, sessionId) {
    return new Promise((resolve) => {
      const listener = (m) => {
        if (m.method !== method || m.sessionId !== sessionId) return;
        this.listeners.splice(this.listeners.indexOf(listener), 1);
        resolve(m.params);
      };
      this.listeners.push(listener);
    });
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class Page {
  constructor(connection, sessionId) {
    this.connection = connection;
    this.sessionId = sessionId;
    this.keyboard = {
      type: async (text) => {
        for (const ch of text) {
          await this.send('Input.dispatchKeyEvent', { type: 'keyDown', key: ch, text: ch, unmodifiedText: ch });
          await this.send('Input.dispatchKeyEvent', { type: 'keyUp', key: ch });
        }
      },
      press: async (key) => {
        if (key !== 'Enter') throw new Error(`no key ${key} here`);
        const enter = { key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, nativeVirtualKeyCode: 13 };
        await this.send('Input.dispatchKeyEvent', { type: 'keyDown', ...enter, text: '\r', unmodifiedText: '\r' });
        await this.send('Input.dispatchKeyEvent', { type: 'keyUp', ...enter });
      },
    };
  }

  send(method, params) {
    return this.connection.send(method, params, this.sessionId);
  }

  async evaluate(fn, arg) {
    const expression = `(${fn.toString()})(${arg === undefined ? '' : JSON.stringify(arg)})`;
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (exceptionDetails) throw new Error(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
    return result.value;
  }

  addInitScript(fn) {
    return this.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${fn.toString()})()` });
  }

  setViewportSize({ width, height }) {
    return this.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
  }

  async goto(url) {
    const loaded = this.connection.once('Page.loadEventFired', this.sessionId);
    await this.send('Page.navigate', { url });
    await loaded;
  }

  async reload() {
    const loaded = this.connection.once('Page.loadEventFired', this.sessionId);
    await this.send('Page.reload', {});
    await loaded;
  }

  bringToFront() {
    return this.send('Page.bringToFront', {});
  }

  waitForTimeout(ms) {
    return sleep(ms);
  }

  waitForFunction(fn, arg, { timeout = 30_000, polling = 100 } = {}) {
    return pollUntil(fn.toString().slice(0, 120), () => this.evaluate(fn, arg), timeout, polling);
  }

  waitForSelector(selector, { timeout = 30_000 } = {}) {
    return this.waitForFunction((s) => document.querySelector(s) !== null, selector, { timeout, polling: 50 });
  }

  // Runs `run` under the page's CPU profiler: its result and the profile.
  profile(run) {
    return cpuProfile((method, params) => this.send(method, params), run);
  }

  click(selector) {
    return this.evaluate((s) => document.querySelector(s).click(), selector);
  }
}

// A browser of its own profile; `context.newPage()` as with Playwright.
export async function startBareBrowser({ ignoreHTTPSErrors = false } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'kelvo-bench-chromium-'));
  const args = [
    '--headless',
    '--remote-debugging-port=0',
    `--user-data-dir=${profile}`,
    ...CHROMIUM_ARGS,
    ...(ignoreHTTPSErrors ? ['--ignore-certificate-errors'] : []),
    'about:blank',
  ];
  const child = spawn(chromiumPath, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const address = await new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`Chromium did not start: ${seen.slice(-500)}`)), 30_000);
    child.stderr.on('data', (chunk) => {
      seen += chunk.toString();
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(seen);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`Chromium ended (${code}): ${seen.slice(-500)}`)));
  });
  child.stderr.resume();
  const socket = new WebSocket(address, { perMessageDeflate: false, maxPayload: 1 << 30 });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  const connection = new Connection(socket);
  const context = {
    async newPage() {
      const { targetId } = await connection.send('Target.createTarget', { url: 'about:blank' });
      const { sessionId } = await connection.send('Target.attachToTarget', { targetId, flatten: true });
      await connection.send('Page.enable', {}, sessionId);
      return new Page(connection, sessionId);
    },
  };
  return {
    context,
    async close() {
      await connection.send('Browser.close').catch(() => {});
      socket.close();
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
