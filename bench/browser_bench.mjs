// What the browser benchmarks share: a Kelvo page opened on a devhost with
// the given settings, an SSH tab on the harness sshd, the devhost's memory,
// the wait until a tab's shell reads what is typed, and the median of the
// rounds.
import { chmodSync, closeSync, ftruncateSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { openTab, saveHost, trustServer, waitScreen, waitStatus } from '../ui/e2e/ssh_tests.mjs';

export const LINE = '0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmno';

export const load = (digits = 2) => loadavg()[0].toFixed(digits);

// `./dev test` runs every benchmark once with KELVO_BENCH_SMOKE=1 to see that
// it still runs to its figures on a tiny workload; what it prints then is no
// measurement.
export const SMOKE = !!process.env.KELVO_BENCH_SMOKE && process.env.KELVO_BENCH_SMOKE !== '0';

// The workload's size: `full` in a real run, `tiny` in a smoke run.
export const sized = (full, tiny) => (SMOKE ? tiny : full);

// A size the environment variable `name` may set, at least `least`.
export const knob = (name, full, tiny, least = 1) => Math.max(least, Number(process.env[name] ?? sized(full, tiny)));

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// `app_status` every 100 ms from the page, timed there: the round trips in ms.
export const timedCalls = (page, count) =>
  page.evaluate(async (n) => {
    const { invoke } = window.__KELVO_TEST__;
    const times = [];
    for (let i = 0; i < n; i += 1) {
      const start = performance.now();
      await invoke('app_status');
      times.push(performance.now() - start);
      await new Promise((r) => setTimeout(r, 100));
    }
    return times;
  }, count);

// From session_open to its `connected`, in ms; the session is closed after.
export const timedConnect = (page, hostId) =>
  page.evaluate(async (id) => {
    const { api, Channel } = window.__KELVO_TEST__;
    const events = new Channel();
    const output = new Channel();
    output.onmessage = () => {};
    const start = performance.now();
    const connected = new Promise((resolveConnected) => {
      events.onmessage = (message) => {
        const event = typeof message === 'string' ? JSON.parse(message) : message;
        if (event.type === 'connected') resolveConnected(performance.now() - start);
        else if (event.type === 'closed') resolveConnected(`closed: ${JSON.stringify(event)}`);
      };
    });
    const session = await api.sessionOpen(id, 80, 24, false, events, output);
    const took = await Promise.race([connected, new Promise((r) => setTimeout(() => r('no connected in 60 s'), 60_000))]);
    await api.sessionClose(session).catch(() => {});
    return took;
  }, hostId);

// Downloads the file again and again on the tab's session until told to stop.
export const startDownloads = (page, tabId, remote, localDir) =>
  page.evaluate(
    ([tab, from, to]) => {
      const { api, Channel, terminal } = window.__KELVO_TEST__;
      const sid = terminal.sessionOf(tab).liveSessionId;
      const state = { stop: false, progress: 0, done: 0, error: null };
      window.__benchDownloads = state;
      let transfer = 1000;
      const next = () => {
        if (state.stop) return;
        const progress = new Channel();
        progress.onmessage = () => {
          state.progress += 1;
        };
        api.sftpDownload(sid, from, to, true, (transfer += 1), progress).then(
          () => {
            state.done += 1;
            next();
          },
          (error) => {
            state.error = JSON.stringify(error);
          },
        );
      };
      next();
      return true;
    },
    [tabId, remote, localDir],
  );

// A file of `bytes` (sparse) the harness server's users may read, and an
// empty folder to download it into.
export function remoteFile(bytes) {
  const root = mkdtempSync(join(tmpdir(), 'kelvo-bench-download-'));
  chmodSync(root, 0o755);
  const remote = join(root, 'big');
  const fd = openSync(remote, 'w', 0o644);
  ftruncateSync(fd, bytes);
  closeSync(fd);
  const localDir = join(root, 'down');
  mkdirSync(localDir);
  return { remote, localDir, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// A 1280×800 page of the devhost's front-end, reloaded with `settings` set.
// `beforeLoad` runs in the page before each load (an init script).
export async function openKelvoPage(context, devhost, settings, beforeLoad) {
  const page = await context.newPage();
  if (beforeLoad) await page.addInitScript(beforeLoad);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(devhost.url);
  await page.evaluate((s) => window.__KELVO_TEST__.stores.useSettings.getState().set(s), settings);
  await page.reload();
  await page.waitForSelector('[data-testid="titlebar"]', { timeout: 15_000 });
  return page;
}

// The devhost's pid.
export function devhostPid(devhost) {
  return devhost.pid;
}

// A field of a process's memory status (VmRSS, VmHWM) in MB.
export function memoryMb(pid, field) {
  const found = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return found ? Number(found[1]) / 1024 : NaN;
}

// The arguments of an `ssh` client logging in to the harness sshd as its key
// user: the standard tool the terminal benchmarks measure against.
export const sshPeerArgs = (sshd) => [
  '-i',
  sshd.client_key,
  '-o',
  'StrictHostKeyChecking=no',
  '-o',
  'UserKnownHostsFile=/dev/null',
  '-o',
  'LogLevel=ERROR',
  '-p',
  String(sshd.port),
  `${sshd.key_user}@127.0.0.1`,
];

// A page with an SSH tab on the harness sshd's password user, connected and
// at the shell's prompt.
export async function sshBenchTab(context, devhost, sshd) {
  const page = await openKelvoPage(context, devhost, { setupDone: true, welcomed: true, suggestions: false });
  const hostId = await saveHost(page, { label: 'bench', port: sshd.port, username: sshd.password_user, password: sshd.password });
  await trustServer(page, hostId);
  const tabId = await openTab(page, hostId, 'bench');
  await waitStatus(page, tabId, 'connected');
  await waitScreen(page, tabId, /\$ *$/m, 30_000);
  return { page, tabId };
}

// The terminal echoes typed text itself while the shell is still busy
// (starting up, or running its prompt hooks), so an echoed line does not mean
// the shell has it. A marker the shell computes, followed by the prompt it
// prints next, does: only then is the real command typed.
export async function untilShellReads(page, round) {
  await page.keyboard.type(`echo BENCH-READY-$((${round}+0))`);
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    (ready) => {
      const rows = [...document.querySelectorAll('.term-pane:not([hidden]) .xterm-rows > div')].map((r) => r.textContent.trim());
      const at = rows.lastIndexOf(ready);
      return at >= 0 && at + 1 < rows.length && rows[at + 1] !== '';
    },
    `BENCH-READY-${round}`,
    { timeout: 120_000, polling: 50 },
  );
}

// `run` under the CPU profiler of a page's DevTools session, whose calls go
// through `send(method, params)`: { result, profile }.
export async function cpuProfile(send, run) {
  await send('Profiler.enable', {});
  await send('Profiler.setSamplingInterval', { interval: 250 });
  await send('Profiler.start', {});
  let result;
  let profile;
  try {
    result = await run();
  } finally {
    ({ profile } = await send('Profiler.stop', {}));
    await send('Profiler.disable', {});
  }
  return { result, profile };
}

// The functions that took the most samples of a CPU profile (self time), as
// lines "percent name file:line".
export function topFunctions(profile, count = 15) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  for (const id of profile.samples) {
    const f = nodes.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + 1);
  }
  return [...self.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([key, n]) => `${((100 * n) / profile.samples.length).toFixed(1).padStart(5)}%  ${key}`);
}

// CPU seconds used so far by each child process of this one, its own
// children included: { "pid name": seconds }. (Linux: from /proc.)
export function childCpu() {
  const procs = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    // The command's name is in parentheses and may hold spaces.
    const close = stat.lastIndexOf(')');
    const fields = stat.slice(close + 2).split(' ');
    procs.set(Number(name), {
      comm: stat.slice(stat.indexOf('(') + 1, close),
      parent: Number(fields[1]),
      ticks: Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]),
    });
  }
  const out = {};
  for (const [pid, p] of procs) {
    // The child of this process that `pid` descends from.
    let top = pid;
    while (procs.get(top) && procs.get(top).parent !== process.pid && procs.get(top).parent > 1) top = procs.get(top).parent;
    if (procs.get(top)?.parent !== process.pid) continue;
    const key = `${top} ${procs.get(top).comm}`;
    out[key] = (out[key] ?? 0) + p.ticks / 100;
  }
  return out;
}

// What childCpu() grew by from `before`, as a line per process.
export function cpuSince(before) {
  const now = childCpu();
  return Object.entries(now)
    .map(([key, s]) => `  ${(s - (before[key] ?? 0)).toFixed(2).padStart(7)} s  ${key}`)
    .join('\n');
}

// The two sides of the tab-drawing benchmarks (terminal_output.mjs in
// Chromium, window_terminal_output.mjs in the desktop window). Both run
// inside a page, so each holds all it uses.

// Settles window.__benchParsed once the widget of tab `tabId` (the active
// tab when null) has parsed a row near its cursor that holds `marker`.
export function watchParsed([tabId, marker]) {
  const { stores, terminal } = window.__KELVO_TEST__;
  const term = terminal.sessionOf(tabId ?? stores.useUi.getState().active).term;
  window.__benchParsed = new Promise((done) => {
    const watch = term.onWriteParsed(() => {
      const b = term.buffer.active;
      const cursor = b.baseY + b.cursorY;
      for (let y = Math.max(0, cursor - 3); y <= cursor; y++) {
        if (b.getLine(y)?.translateToString(true).includes(marker)) {
          watch.dispose();
          done();
          return;
        }
      }
    });
  });
  return true;
}

// Awaits window.__benchParsed, failing after `limit` ms.
export const parsedWithin = (limit) =>
  Promise.race([
    window.__benchParsed,
    new Promise((_, fail) => setTimeout(() => fail(new Error(`the marker was not parsed in the tab within ${limit} ms`)), limit)),
  ]).then(() => true);

// Seconds for `total` bytes of `line` rows (as a PTY gives them, CR LF) to be
// written into a fresh bare widget of `geometry` (the tab's size, font and
// scroll-back) in the element #t, one chunk of about 256 KiB at a time, as
// the back end's largest output message, each once the last is parsed.
// `how` may ask for more of what the tab's side has: `widths` '11', cells
// counted by Unicode 11 as the tabs' widgets count them (the page must have
// loaded the width add-on's script); `streamChunk`, the bytes fetched from
// the bare window's stream (bench/window_driver.cpp, written that many bytes
// a write) and each piece written as it is read, the byte path the tab's
// output takes into the page with none of the application.
export async function feedBareWidget([line, total, geometry, how = {}]) {
  let host = document.getElementById('t');
  if (!host) {
    host = document.createElement('div');
    host.id = 't';
    host.style.cssText = 'position:absolute;inset:44px 0 0 0';
    document.body.append(host);
  }
  host.replaceChildren();
  const eleven = how.widths === '11';
  const term = new window.Terminal({ ...geometry, allowProposedApi: eleven });
  if (eleven) {
    term.loadAddon(new window.Unicode11Addon.Unicode11Addon());
    term.unicode.activeVersion = '11';
  }
  term.open(host);
  const t0 = performance.now();
  if (how.streamChunk) {
    const response = await fetch(`/__stream?bytes=${total}&chunk=${how.streamChunk}&line=${line}`, { cache: 'no-store' });
    const reader = response.body.getReader();
    // Read no further while this much waits to be parsed, as the tab's
    // flow control holds a local shell (the widget drops what it cannot hold).
    const limit = 4 * 1024 * 1024;
    let parsed = 0;
    let read = 0;
    let room = null;
    await new Promise((done, failed) => {
      const counted = (n) => () => {
        parsed += n;
        if (read - parsed < limit) room?.();
        if (parsed >= total) done();
      };
      (async () => {
        for (;;) {
          if (read - parsed >= limit) await new Promise((r) => (room = r));
          room = null;
          const { done: ended, value } = await reader.read();
          if (ended) break;
          read += value.length;
          term.write(value, counted(value.length));
        }
        if (read < total) failed(new Error(`the stream ended after ${read} of ${total} bytes`));
      })().catch(failed);
    });
  } else {
    const text = `${line}\n`;
    const chunk = new TextEncoder().encode(text.repeat(Math.floor(262143 / text.length)).replace(/\n/g, '\r\n'));
    let sent = 0;
    await new Promise((done) => {
      const next = () => {
        if (sent >= total) return done();
        sent += chunk.length;
        // A fresh buffer each time, as a page fed from a socket gets one per
        // message: writing one buffer over and over would spare the bare
        // side the allocation and the cold memory the tab's output costs.
        term.write(chunk.slice(), next);
      };
      next();
    });
  }
  const seconds = (performance.now() - t0) / 1000;
  term.dispose();
  return seconds;
}

// The options of tab `tabId`'s widget (the active tab when null) a bare
// widget copies to draw the same cells.
export function tabGeometry(tabId) {
  const { stores, terminal } = window.__KELVO_TEST__;
  const term = terminal.sessionOf(tabId ?? stores.useUi.getState().active).term;
  const o = term.options;
  return {
    cols: term.cols,
    rows: term.rows,
    fontFamily: o.fontFamily,
    fontSize: o.fontSize,
    lineHeight: o.lineHeight,
    scrollback: o.scrollback,
    cursorBlink: o.cursorBlink,
    cursorStyle: o.cursorStyle,
  };
}
