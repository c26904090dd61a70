// What the window benchmarks share: a virtual display, and the desktop window
// itself (bench/window_driver.cpp: the GTK shell, the real back end and the
// front-end's test build) driven like a browser page. The page object answers
// `evaluate(fn, arg)` and `waitForFunction(fn, arg, { timeout })` as the
// browser tests' pages do, so their helpers (saving a host, opening a tab)
// work on it unchanged.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, ensureTestBuild } from '../ui/e2e/harness.mjs';
import { descendants } from '../ui/e2e/sshd.mjs';

export const driverPath = join(buildDir, 'bench', 'kelvo_window_driver');
const READY = 'KELVO_DRIVER_READY ';
const ANSWER = 'KELVO_DRIVER ';

// Builds the front-end's test build and the driver that embeds it.
export async function buildWindowDriver() {
  await ensureTestBuild();
  const built = spawnSync('cmake', ['--build', buildDir, '--target', 'kelvo_window_driver'], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: { ...process.env, CMAKE_BUILD_PARALLEL_LEVEL: process.env.KELVO_JOBS ?? '3' },
  });
  if (built.status !== 0) throw new Error('could not build kelvo_window_driver');
}

// An Xvfb of its own, on the display number it picks.
export async function startDisplay() {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const guard = () => child.kill('SIGKILL');
  process.once('exit', guard);
  const display = await new Promise((resolveDisplay, rejectDisplay) => {
    let text = '';
    const timer = setTimeout(() => rejectDisplay(new Error('Xvfb reported no display within 20 s')), 20_000);
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolveDisplay(`:${text.trim()}`);
      }
    });
    child.once('exit', () => rejectDisplay(new Error('Xvfb ended before it reported a display')));
  });
  return {
    display,
    stop() {
      process.off('exit', guard);
      child.kill('SIGTERM');
    },
  };
}

// The driver on `display` with a fresh home and data folder.
async function startDriver(display, args) {
  const home = mkdtempSync(join(tmpdir(), 'kelvo-window-bench-'));
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    APPDATA: join(home, 'roaming'),
    LOCALAPPDATA: join(home, 'local'),
    XDG_RUNTIME_DIR: home,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    SHELL: '/bin/sh',
  };
  const child = spawn(driverPath, args, { stdio: ['pipe', 'pipe', 'pipe'], env });
  const guard = () => child.kill('SIGKILL');
  process.once('exit', guard);
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr = (stderr + chunk).slice(-20_000);
  });
  const waiting = new Map();
  let nextId = 1;
  let ready;
  const started = new Promise((resolveReady, rejectReady) => {
    ready = resolveReady;
    child.once('exit', (code) => rejectReady(new Error(`the window driver ended (${code}); stderr: ${stderr}`)));
  });
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      if (line.startsWith(READY)) ready();
      if (!line.startsWith(ANSWER)) continue;
      const answer = JSON.parse(line.slice(ANSWER.length));
      const call = waiting.get(answer.id);
      waiting.delete(answer.id);
      if (answer.ok) call?.resolve(answer.value);
      else call?.reject(new Error(answer.error));
    }
  });
  child.once('exit', () => {
    for (const call of waiting.values()) call.reject(new Error(`the window driver ended; stderr: ${stderr}`));
    waiting.clear();
  });
  // The bound's timer is cleared once the window is up: left running, it
  // would keep the benchmark's process alive for its 90 s.
  let bound;
  try {
    await Promise.race([
      started,
      new Promise((_, fail) => {
        bound = setTimeout(() => fail(new Error('no window in 90 s')), 90_000);
      }),
    ]);
  } finally {
    clearTimeout(bound);
  }

  const evaluate = (fn, arg = null) =>
    new Promise((resolveCall, rejectCall) => {
      const id = nextId++;
      waiting.set(id, { resolve: resolveCall, reject: rejectCall });
      child.stdin.write(`${JSON.stringify({ id, fn: fn.toString(), arg })}\n`);
    });
  // Polled from here: a page still loading fails a call, which counts as not yet.
  const waitForFunction = async (fn, arg = null, { timeout = 30_000 } = {}) => {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await evaluate(fn, arg).catch(() => false);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`waited ${timeout} ms for ${fn.toString().slice(0, 200)}`);
      await new Promise((r) => setTimeout(r, 100));
    }
  };
  const page = {
    evaluate,
    waitForFunction,
    waitForTimeout: (ms) => new Promise((r) => setTimeout(r, ms)),
    pid: child.pid,
    stderr: () => stderr,
    // The web view's own process, where the page and its scripts live.
    webProcessPid() {
      const found = descendants(child.pid).find((p) => p.cmd.includes('WebKitWebProcess'));
      return found?.pid;
    },
    async close() {
      process.off('exit', guard);
      child.stdin.end();
      const ended = new Promise((r) => child.once('exit', r));
      const timer = setTimeout(() => child.kill('SIGKILL'), 15_000);
      if (child.exitCode === null) await ended;
      clearTimeout(timer);
      rmSync(home, { recursive: true, force: true });
    },
  };
  return page;
}

// A bare WebKitGTK window of the same size showing `url`, driven the same way.
export const openWindowAt = (display, url) => startDriver(display, ['--bare', url]);

// The driver's key probe on `display` (no window of its own): its
// `evaluate(name, arg)` runs one of the probe's commands (window, focus,
// type, echo; bench/window_driver.cpp).
export const startKeyProbe = (display) => startDriver(display, ['--keys']);

// One window with a fresh data folder, settled with `settings` and showing
// its title bar.
export async function openWindow(display, settings) {
  const page = await startDriver(display, []);
  const { evaluate, waitForFunction } = page;
  try {
    await waitForFunction(() => Boolean(window.__KELVO_TEST__), null, { timeout: 90_000 });
    await evaluate((s) => window.__KELVO_TEST__.stores.useSettings.getState().set(s), settings);
    // The page before the reload carries a mark the reloaded one lacks.
    await evaluate(() => {
      window.__benchOldPage = true;
      setTimeout(() => location.reload(), 0);
      return true;
    });
    await waitForFunction(
      () => !window.__benchOldPage && Boolean(window.__KELVO_TEST__ && document.querySelector('[data-testid="titlebar"]')),
      null,
      { timeout: 90_000 },
    );
  } catch (error) {
    await page.close();
    throw error;
  }
  return page;
}

// A field of a process's memory status (VmRSS, VmHWM) in MB.
export function processMb(pid, field) {
  const found = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return found ? Number(found[1]) / 1024 : NaN;
}
