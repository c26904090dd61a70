// A command's answer and a new session's `connected` in the desktop window
// (WebKitGTK under Xvfb, bench/window_page.mjs) while 40 SSH tabs (BENCH_TABS)
// stream `yes` and one SFTP download runs beside them (its progress is a
// channel message every few hundred milliseconds). A second window on the
// same display, with nothing running, is the yardstick; rounds alternate
// between the two. Per round: `app_status` every 100 ms from both windows at
// once (BENCH_SAMPLES calls each in all), then one session opened to the same
// server from each, timed from the call to its `connected`. Goals: `app_status`
// median ≤ 50 ms and 99th percentile ≤ 250 ms beside the streams, `connected`
// within 200 ms of the quiet window's. Per round also a click on Settings
// from a streaming tab's window (the home tab shown first, a streaming tab
// again after), timed in the page from the click until the first frame that
// holds the settings page has been drawn (BENCH_CLICKS a round):
// goal median ≤ 250 ms, none past CLICK_LIMIT_MS. Then a server killed under the busy
// window (BENCH_KILLS times): one more streaming tab, its connection's sshd
// processes killed with SIGKILL, timed until the tab shows its connection
// lost (and when its last output came), with no goal of its own: a dead
// server's socket is closed by the kernel at once, so the figure is what the
// window takes to see it. Needs root for the harness sshd.
//   node bench/window_command_latency.mjs
import { readFileSync } from 'node:fs';
import { descendants, startSshd } from '../ui/e2e/sshd.mjs';
import { openTab, saveHost, trustServer, waitStatus } from '../ui/e2e/ssh_tests.mjs';
import {
  knob,
  LINE,
  load,
  median,
  percentile,
  remoteFile,
  sized,
  startDownloads,
  timedConnect,
} from './browser_bench.mjs';
import { buildWindowDriver, openWindow, startDisplay } from './window_page.mjs';

const TABS = knob('BENCH_TABS', 40, 2);
const SAMPLES = knob('BENCH_SAMPLES', 150, 10, 10);
const ROUNDS = knob('BENCH_ROUNDS', 5, 1);
const KILLS = knob('BENCH_KILLS', 3, 1);
const LOST_LIMIT_MS = 120_000;
const GOAL_MEDIAN_MS = 50;
const GOAL_P99_MS = 250;
const GOAL_CONNECT_MS = 200;
const CLICKS = knob('BENCH_CLICKS', 10, 3);
const GOAL_CLICK_MS = 250;
const CLICK_LIMIT_MS = 8_000;
const DOWNLOAD_BYTES = sized(512, 4) * 1024 * 1024;

// `app_status` every 100 ms, timed in the page, each with the longest the
// page's event loop went without running a 5 ms ticker during the call: a
// slow call beside a long gap waited for the page itself (a long task, a
// collection), one beside no gap waited outside it (the shell's main loop,
// the lanes, the web view's messages). [{ ms, gap }]
const tracedCalls = (page, count) =>
  page.evaluate(async (n) => {
    const { invoke } = window.__KELVO_TEST__;
    let last = performance.now();
    let gap = 0;
    const ticker = setInterval(() => {
      const now = performance.now();
      gap = Math.max(gap, now - last);
      last = now;
    }, 5);
    const calls = [];
    try {
      for (let i = 0; i < n; i += 1) {
        const start = performance.now();
        last = start;
        gap = 0;
        await invoke('app_status');
        const end = performance.now();
        calls.push({ ms: end - start, gap: Math.max(gap, end - last) });
        await new Promise((r) => setTimeout(r, 100));
      }
    } finally {
      clearInterval(ticker);
    }
    return calls;
  }, count);

// Clicks on Settings from the home tab, each after a streaming tab was shown:
// the time to the settings page drawn, or null past the bound.
const clicksToPage = (page, count, tabId) =>
  page.evaluate(
    async ([n, tab, limit]) => {
      const { stores } = window.__KELVO_TEST__;
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const frames = () => frame().then(frame);
      const times = [];
      for (let i = 0; i < n; i += 1) {
        stores.useUi.getState().activate(tab);
        await frames();
        stores.useUi.getState().goHome('hosts');
        await frames();
        const button = document.querySelector('[data-view="settings"]');
        if (!button) return `no Settings button on the home tab`;
        // From a task of its own, as a user's click comes: clicked inside an
        // animation frame's callback, the page would be drawn by that very
        // frame, before the first one this loop sees.
        await new Promise((r) => setTimeout(r, 0));
        const start = performance.now();
        button.click();
        const shown = await Promise.race([
          (async () => {
            // Looked for at each frame's start: the first frame that finds
            // the page in the document draws it, and the next frame starts
            // once that one has been drawn.
            do await frame();
            while (!document.querySelector('[data-testid="settings-page"]'));
            await frame();
            return performance.now() - start;
          })(),
          new Promise((r) => setTimeout(() => r(null), limit)),
        ]);
        times.push(shown);
        await new Promise((r) => setTimeout(r, 200));
      }
      stores.useUi.getState().activate(tab);
      return times;
    },
    [count, tabId, CLICK_LIMIT_MS],
  );

// The slowest calls with their page gaps, as "ms/gap".
const slowest = (calls, count = 5) =>
  [...calls]
    .sort((a, b) => b.ms - a.ms)
    .slice(0, count)
    .map((c) => `${c.ms.toFixed(0)}/${c.gap.toFixed(0)}`)
    .join(', ');

const sshd = await startSshd();
if (sshd.unavailable) {
  console.log(`window command latency: skipped, the harness sshd is unavailable (${sshd.unavailable})`);
  process.exit(0);
}
await buildWindowDriver();
const display = await startDisplay();
const files = remoteFile(DOWNLOAD_BYTES);
const windows = [];
try {
  const settings = { setupDone: true, welcomed: true, suggestions: false };
  const busy = await openWindow(display.display, settings);
  windows.push(busy);
  const quiet = await openWindow(display.display, settings);
  windows.push(quiet);
  const host = async (page) => {
    const id = await saveHost(page, { label: 'bench', port: sshd.port, username: sshd.password_user, password: sshd.password });
    await trustServer(page, id);
    return id;
  };
  const busyHost = await host(busy);
  const quietHost = await host(quiet);
  const tabs = [];
  for (let i = 0; i < TABS; i += 1) {
    const tabId = await openTab(busy, busyHost, `stream-${i}`, `yes ${LINE}`);
    await waitStatus(busy, tabId, 'connected', 60_000);
    tabs.push(tabId);
  }
  const downloadTab = await openTab(busy, busyHost, 'download');
  await waitStatus(busy, downloadTab, 'connected', 60_000);
  await startDownloads(busy, downloadTab, files.remote, files.localDir);

  const calls = { busy: [], quiet: [] };
  const connects = { busy: [], quiet: [] };
  const clicks = { busy: [], quiet: [] };
  const quietTab = await openTab(quiet, quietHost, 'quiet');
  await waitStatus(quiet, quietTab, 'connected', 60_000);
  const perRound = Math.ceil(SAMPLES / ROUNDS);
  const loads = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    loads.push(load());
    const [b, q] = await Promise.all([tracedCalls(busy, perRound), tracedCalls(quiet, perRound)]);
    calls.busy.push(...b);
    calls.quiet.push(...q);
    // Alternating which goes first, one at a time: the server sees one login.
    const order = round % 2 ? ['quiet', 'busy'] : ['busy', 'quiet'];
    for (const which of order) {
      const took = await timedConnect(which === 'busy' ? busy : quiet, which === 'busy' ? busyHost : quietHost);
      if (typeof took !== 'number') throw new Error(`${which} window: ${took}`);
      connects[which].push(took);
    }
    for (const which of order) {
      const taken = await (which === 'busy' ? clicksToPage(busy, CLICKS, tabs[0]) : clicksToPage(quiet, CLICKS, quietTab));
      if (!Array.isArray(taken)) throw new Error(`${which} window: ${taken}`);
      clicks[which].push(...taken);
    }
  }
  const downloads = await busy.evaluate(() => {
    window.__benchDownloads.stop = true;
    return window.__benchDownloads;
  });
  if (downloads.error) throw new Error(`the download failed: ${downloads.error}`);
  const connectGap = median(connects.busy) - median(connects.quiet);
  const ms = (list) => list.map((c) => c.ms);
  console.log(
    `window command latency (WebKitGTK under Xvfb): app_status beside ${TABS} streaming SSH tabs and a download: ` +
      `median ${median(ms(calls.busy)).toFixed(1)} ms, 99th percentile ${percentile(ms(calls.busy), 99).toFixed(1)} ms ` +
      `(goals ≤ ${GOAL_MEDIAN_MS} ms, ≤ ${GOAL_P99_MS} ms); quiet window at the same time: median ` +
      `${median(ms(calls.quiet)).toFixed(1)} ms, 99th percentile ${percentile(ms(calls.quiet), 99).toFixed(1)} ms; ` +
      `${calls.busy.length} calls each; slowest busy calls ms/longest page gap ${slowest(calls.busy)}, ` +
      `quiet ${slowest(calls.quiet)}`,
  );
  console.log(
    `window command latency: session_open to connected, busy window median ${median(connects.busy).toFixed(0)} ms ` +
      `(${connects.busy.map((t) => t.toFixed(0)).join(', ')}), quiet window ${median(connects.quiet).toFixed(0)} ms ` +
      `(${connects.quiet.map((t) => t.toFixed(0)).join(', ')}); difference ${connectGap.toFixed(0)} ms ` +
      `(goal ≤ ${GOAL_CONNECT_MS} ms); download progress messages ${downloads.progress}, downloads finished ` +
      `${downloads.done}; ${ROUNDS} alternating rounds, load ${loads.join(' ')} → ${load()}`,
  );
  const shownIn = (list) => list.filter((t) => t !== null);
  const timedOut = (list) => list.length - shownIn(list).length;
  console.log(
    `window command latency: a click on Settings to the page drawn, busy window median ` +
      `${median(shownIn(clicks.busy)).toFixed(0)} ms, slowest ${Math.max(...shownIn(clicks.busy)).toFixed(0)} ms, ` +
      `${timedOut(clicks.busy)} past ${CLICK_LIMIT_MS} ms (goal median ≤ ${GOAL_CLICK_MS} ms, none past); quiet window median ` +
      `${median(shownIn(clicks.quiet)).toFixed(0)} ms, slowest ${Math.max(...shownIn(clicks.quiet)).toFixed(0)} ms, ` +
      `${timedOut(clicks.quiet)} past; ${clicks.busy.length} clicks each, load ${load()}`,
  );
  // A server that dies under the busy window: a tab of its own, so that the
  // new child of the listening sshd is that tab's connection.
  const kills = [];
  for (let k = 0; k < KILLS; k += 1) {
    const before = new Set(descendants(sshd.pid).map((p) => p.pid));
    const doomed = await openTab(busy, busyHost, `doomed-${k}`, `yes ${LINE}`);
    await waitStatus(busy, doomed, 'connected', 60_000);
    await busy.waitForFunction((id) => window.__KELVO_TEST__.terminal.sessionOf(id).lastOutputAt > 0, doomed, { timeout: 60_000 });
    // A process that ended since it was listed (a login's short-lived child) has no parent to read.
    const parents = (pid) => {
      try {
        return Number(readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      } catch {
        return -1;
      }
    };
    const connection = descendants(sshd.pid).filter((p) => !before.has(p.pid) && parents(p.pid) === sshd.pid);
    if (connection.length !== 1) throw new Error(`the doomed tab's connection is not one sshd child: ${JSON.stringify(connection)}`);
    const victims = [connection[0].pid, ...descendants(connection[0].pid).map((p) => p.pid)];
    await busy.evaluate((id) => {
      const { stores, terminal } = window.__KELVO_TEST__;
      window.__benchLost = null;
      const seen = (state) => {
        const tab = state.tabs.find((t) => t.id === id);
        if (window.__benchLost || tab?.status !== 'closed') return;
        window.__benchLost = { at: Date.now(), reason: tab.closed?.reason, lastOutput: terminal.sessionOf(id).lastOutputAt };
      };
      window.__benchLostOff = stores.useUi.subscribe(seen);
      return true;
    }, doomed);
    const killedAt = Date.now();
    for (const pid of victims) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Gone with its parent already.
      }
    }
    // A tab still drawing what came before the kill past the bound counts as not lost yet.
    const seen = await busy
      .waitForFunction(() => window.__benchLost, null, { timeout: LOST_LIMIT_MS })
      .catch(() => busy.evaluate((id) => ({ at: null, lastOutput: window.__KELVO_TEST__.terminal.sessionOf(id).lastOutputAt }), doomed));
    await busy.evaluate((id) => {
      window.__benchLostOff();
      document.querySelector(`[data-tab="${id}"] .tab-close`)?.click();
      return true;
    }, doomed);
    kills.push({ ms: seen.at === null ? null : seen.at - killedAt, reason: seen.reason ?? 'none', lastOutput: seen.lastOutput - killedAt });
  }

  console.log(
    `window command latency: a killed server (SIGKILL on its connection's sshd) under the busy window: the tab ` +
      `showed ${[...new Set(kills.map((k) => k.reason))].join('/')} after ` +
      `${kills.map((k) => (k.ms === null ? `over ${LOST_LIMIT_MS}` : k.ms.toFixed(0))).join(', ')} ms, its last output ${kills.map((k) => k.lastOutput.toFixed(0)).join(', ')} ms ` +
      `after the kill; load ${load()}`,
  );
} finally {
  for (const page of windows.reverse()) await page.close().catch(() => {});
  display.stop();
  await sshd.stop();
  files.remove();
}
