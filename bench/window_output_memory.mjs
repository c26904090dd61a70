// The desktop window's web process while local tabs stream: 10 local tabs
// (BENCH_TABS) each running `yes | head -c N` (BENCH_MIB MiB, 200 by default)
// in the real window (WebKitGTK under Xvfb, bench/window_page.mjs), against a
// bare WebKitGTK page holding as many terminal widgets of the same scroll-back
// fed the same bytes from inside the page. Rounds alternate between the two
// (BENCH_ROUNDS). Per round: the web process's resident size at the start,
// its peak while the bytes pass, and its level after the tabs (widgets) are
// closed; the window process's own (kelvo's) resident size at the start and
// after close; and the rate at which all the tabs' bytes went in on each side.
// Goals: the window's peak at most 1.5 times the bare page's, after closing
// within 50 MB of the bare page's own level after close, kelvo itself within
// 20 MB of its start, and the ten tabs' total rate at least 0.8 of the bare
// page's.
//   node bench/window_output_memory.mjs
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { knob, load, median } from './browser_bench.mjs';
import { buildWindowDriver, openWindow, openWindowAt, processMb, startDisplay } from './window_page.mjs';

const TABS = knob('BENCH_TABS', 10, 2);
const MIB = knob('BENCH_MIB', 200, 1);
const ROUNDS = knob('BENCH_ROUNDS', 2, 1);
const SCROLLBACK = 10_000;
const LOCAL = '00000000-0000-0000-0000-000000000000';
const GOAL_PEAK_RATIO = 1.5;
const GOAL_AFTER_MB = 50;
const GOAL_SHELL_MB = 20;
const GOAL_RATE = 0.8;
const STREAM_LIMIT_MS = 30 * 60_000;

// Samples the web process's resident size until `done` settles: its peak.
async function peakWhile(pid, done) {
  let peak = processMb(pid, 'VmRSS');
  let finished = false;
  const result = done.finally(() => {
    finished = true;
  });
  while (!finished) {
    peak = Math.max(peak, processMb(pid, 'VmRSS'));
    await new Promise((r) => setTimeout(r, 200));
  }
  return { peak: Math.max(peak, processMb(pid, 'VmRSS')), value: await result };
}

// Garbage is collected, and freed pages handed back, on the web process's
// own time: the level is the lowest seen once it has stopped falling (no new
// low by more than SETTLED_MB within SETTLED_MS), or when SETTLE_LIMIT_MS
// has passed; { mb, ms, settled } with how long it took.
const SETTLED_MB = 5;
const SETTLED_MS = 5_000;
const SETTLE_LIMIT_MS = knob('BENCH_SETTLE_MS', 60_000, 10_000);
async function settledMb(pid) {
  const begun = Date.now();
  let low = processMb(pid, 'VmRSS');
  let lowAt = begun;
  for (;;) {
    await new Promise((r) => setTimeout(r, 250));
    const now = Date.now();
    const mb = processMb(pid, 'VmRSS');
    if (mb < low - SETTLED_MB) lowAt = now;
    low = Math.min(low, mb);
    if (now - lowAt >= SETTLED_MS) return { mb: low, ms: now - begun, settled: true };
    if (now - begun >= SETTLE_LIMIT_MS) return { mb: low, ms: now - begun, settled: false };
  }
}

async function kelvoRound(display) {
  const page = await openWindow(display, {
    setupDone: true,
    welcomed: true,
    suggestions: false,
    scrollback: SCROLLBACK,
  });
  try {
    const pid = page.webProcessPid();
    if (!pid) throw new Error('the window has no web process');
    const start = (await settledMb(pid)).mb;
    const shellStart = processMb(page.pid, 'VmRSS');
    const begun = Date.now();
    const streamed = page.evaluate(
      async ([n, mib, local, limit]) => {
        const { terminal, stores } = window.__KELVO_TEST__;
        const ids = [];
        for (let i = 0; i < n; i += 1)
          ids.push(await terminal.createTab(local, `mem-${i}`, `yes | head -c ${mib}M; echo KELVO-BENCH-DONE`));
        // Each tab's shell has finished once its marker is on its screen.
        const finished = (id) => {
          const session = terminal.sessionOf(id);
          const buffer = session?.term.buffer.active;
          if (!buffer) return false;
          for (let row = buffer.length - 1; row >= Math.max(0, buffer.length - 40); row -= 1) {
            const line = buffer.getLine(row)?.translateToString(true) ?? '';
            if (line.startsWith('KELVO-BENCH-DONE')) return true;
          }
          return false;
        };
        const deadline = Date.now() + limit;
        while (!ids.every(finished)) {
          if (Date.now() > deadline) return `not all tabs finished in ${limit} ms`;
          await new Promise((r) => setTimeout(r, 500));
        }
        window.__benchTabs = ids;
        // Which closed controllers the page's collector has freed: one held after
        // its tab closed keeps its widget's scroll-back. A full collection comes
        // on the engine's own time, so "not yet freed" may be garbage not yet swept.
        window.__benchFreed = 0;
        window.__benchFreeing = new FinalizationRegistry(() => {
          window.__benchFreed += 1;
        });
        for (const id of ids) window.__benchFreeing.register(terminal.sessionOf(id), id);
        return stores.useUi.getState().tabs.length;
      },
      [TABS, MIB, LOCAL, STREAM_LIMIT_MS],
    );
    const { peak, value } = await peakWhile(pid, streamed);
    const seconds = (Date.now() - begun) / 1000;
    if (typeof value !== 'number') throw new Error(`the window: ${value}`);
    await page.evaluate(() => {
      for (const id of window.__benchTabs) document.querySelector(`[data-tab="${id}"] .tab-close`)?.click();
      return window.__KELVO_TEST__.stores.useUi.getState().tabs.length;
    });
    await page.waitForFunction(() => window.__KELVO_TEST__.stores.useUi.getState().tabs.length === 0, null, { timeout: 30_000 });
    const { mb: after, ms: settleMs, settled } = await settledMb(pid);
    const held = await page.evaluate(() => window.__benchTabs.length - window.__benchFreed);
    const shellAfter = processMb(page.pid, 'VmRSS');
    return { start, peak, after, settleMs, settled, held, shellStart, shellAfter, rate: (TABS * MIB * 1.048576) / seconds };
  } finally {
    await page.close();
  }
}

async function bareRound(display) {
  const url = pathToFileURL(resolve(import.meta.dirname, 'bare_terminals.html')).href;
  const page = await openWindowAt(display, url);
  try {
    await page.waitForFunction(() => typeof window.Terminal === 'function', null, { timeout: 60_000 });
    const pid = page.webProcessPid();
    const start = (await settledMb(pid)).mb;
    const begun = Date.now();
    const fed = page.evaluate(
      async ([n, mib, scrollback]) => {
        // What a PTY makes of `yes`: "y" and a CR LF per line.
        const chunk = new TextEncoder().encode('y\r\n'.repeat(64 * 1024));
        const lines = (mib * 1024 * 1024) / 2;
        window.__terms = [];
        const feeds = [];
        for (let i = 0; i < n; i += 1) {
          const pane = document.createElement('div');
          pane.className = i === n - 1 ? 'pane' : 'pane hidden';
          document.body.append(pane);
          const term = new window.Terminal({ scrollback, fontSize: 14 });
          term.open(pane);
          window.__terms.push({ term, pane });
          feeds.push(
            (async () => {
              for (let sent = 0; sent < lines; sent += 64 * 1024) {
                // As the window's flow control does: the next once this one is parsed.
                await new Promise((r) => term.write(chunk, r));
              }
            })(),
          );
        }
        await Promise.all(feeds);
        return true;
      },
      [TABS, MIB, SCROLLBACK],
    );
    const { peak } = await peakWhile(pid, fed);
    const seconds = (Date.now() - begun) / 1000;
    await page.evaluate(() => {
      for (const { term, pane } of window.__terms) {
        term.dispose();
        pane.remove();
      }
      window.__terms = [];
      return true;
    });
    const { mb: after, ms: settleMs, settled } = await settledMb(pid);
    return { start, peak, after, settleMs, settled, rate: (TABS * MIB * 1.048576) / seconds };
  } finally {
    await page.close();
  }
}

await buildWindowDriver();
const display = await startDisplay();
try {
  const kelvo = [];
  const bare = [];
  const loads = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    loads.push(load());
    // Alternating which goes first.
    for (const which of round % 2 ? ['bare', 'kelvo'] : ['kelvo', 'bare']) {
      if (which === 'kelvo') kelvo.push(await kelvoRound(display.display));
      else bare.push(await bareRound(display.display));
    }
  }
  const fig = (rounds, key) => median(rounds.map((r) => r[key]));
  // The level after close, with how long it took to settle ("unsettled" when the bound came first).
  const show = (rounds) =>
    rounds
      .map(
        (r) =>
          `${r.start.toFixed(0)}→${r.peak.toFixed(0)}→${r.after.toFixed(0)} (${r.settled ? '' : 'unsettled '}${(r.settleMs / 1000).toFixed(0)} s)`,
      )
      .join(', ');
  const ratio = fig(kelvo, 'peak') / fig(bare, 'peak');
  const back = median(kelvo.map((r) => r.after - r.start));
  const bareBack = median(bare.map((r) => r.after - r.start));
  // Against the bare page's own level after close, as the goal reads.
  const afterOverBare = fig(kelvo, 'after') - fig(bare, 'after');
  const shellGrown = median(kelvo.map((r) => r.shellAfter - r.shellStart));
  const rateRatio = fig(kelvo, 'rate') / fig(bare, 'rate');
  console.log(
    `window output memory (WebKitGTK under Xvfb): ${TABS} local tabs × ${MIB} MiB of yes, web process start→peak→after close ` +
      `(MB): window ${show(kelvo)}; bare page with ${TABS} widgets of ${SCROLLBACK} lines ${show(bare)}; ` +
      `peak ratio ${ratio.toFixed(2)} (goal ≤ ${GOAL_PEAK_RATIO}), window after close ${back >= 0 ? '+' : ''}${back.toFixed(0)} MB ` +
      `from its start (goal ≤ ${GOAL_AFTER_MB}) with ${kelvo.map((r) => r.held).join(', ')} of ${TABS} closed ` +
      `controllers not yet freed, bare page ${bareBack >= 0 ? '+' : ''}${bareBack.toFixed(0)} MB; window after close ` +
      `${afterOverBare >= 0 ? '+' : ''}${afterOverBare.toFixed(0)} MB from the bare page's level after close (goal ≤ ${GOAL_AFTER_MB}); ` +
      `kelvo itself ${kelvo.map((r) => `${r.shellStart.toFixed(0)}→${r.shellAfter.toFixed(0)}`).join(', ')} MB, ` +
      `${shellGrown >= 0 ? '+' : ''}${shellGrown.toFixed(0)} MB (goal ≤ ${GOAL_SHELL_MB}); all tabs together ` +
      `${kelvo.map((r) => r.rate.toFixed(1)).join(', ')} MB/s against the bare page's ${bare.map((r) => r.rate.toFixed(1)).join(', ')}, ` +
      `rate ratio ${rateRatio.toFixed(2)} (goal ≥ ${GOAL_RATE}); ${ROUNDS} alternating rounds, load ${loads.join(' ')} → ${load()}`,
  );
} finally {
  display.stop();
}
