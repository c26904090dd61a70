// A command's answer and a new session's `connected` in the desktop window
// (WebKitGTK under Xvfb, bench/window_page.mjs) while 40 SSH tabs (BENCH_TABS)
// stream `yes` and one SFTP download runs beside them (its progress is a
// channel message every few hundred milliseconds). A second window on the
// same display, with nothing running, is the yardstick; rounds alternate
// between the two. Per round: `app_status` every 100 ms from both windows at
// once (BENCH_SAMPLES calls each in all), then one session opened to the same
// server from each, timed from the call to its `connected`. Goals: `app_status`
// median ≤ 50 ms and 99th percentile ≤ 250 ms beside the streams, `connected`
// within 200 ms of the quiet window's. Needs root for the harness sshd.
//   node bench/window_command_latency.mjs
import { startSshd } from '../ui/e2e/sshd.mjs';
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
  timedCalls,
  timedConnect,
} from './browser_bench.mjs';
import { buildWindowDriver, openWindow, startDisplay } from './window_page.mjs';

const TABS = knob('BENCH_TABS', 40, 2);
const SAMPLES = knob('BENCH_SAMPLES', 150, 10, 10);
const ROUNDS = knob('BENCH_ROUNDS', 5, 1);
const GOAL_MEDIAN_MS = 50;
const GOAL_P99_MS = 250;
const GOAL_CONNECT_MS = 200;
const DOWNLOAD_BYTES = sized(512, 4) * 1024 * 1024;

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
  const perRound = Math.ceil(SAMPLES / ROUNDS);
  const loads = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    loads.push(load());
    const [b, q] = await Promise.all([timedCalls(busy, perRound), timedCalls(quiet, perRound)]);
    calls.busy.push(...b);
    calls.quiet.push(...q);
    // Alternating which goes first, one at a time: the server sees one login.
    const order = round % 2 ? ['quiet', 'busy'] : ['busy', 'quiet'];
    for (const which of order) {
      const took = await timedConnect(which === 'busy' ? busy : quiet, which === 'busy' ? busyHost : quietHost);
      if (typeof took !== 'number') throw new Error(`${which} window: ${took}`);
      connects[which].push(took);
    }
  }
  const downloads = await busy.evaluate(() => {
    window.__benchDownloads.stop = true;
    return window.__benchDownloads;
  });
  if (downloads.error) throw new Error(`the download failed: ${downloads.error}`);
  const connectGap = median(connects.busy) - median(connects.quiet);
  console.log(
    `window command latency (WebKitGTK under Xvfb): app_status beside ${TABS} streaming SSH tabs and a download: ` +
      `median ${median(calls.busy).toFixed(1)} ms, 99th percentile ${percentile(calls.busy, 99).toFixed(1)} ms ` +
      `(goals ≤ ${GOAL_MEDIAN_MS} ms, ≤ ${GOAL_P99_MS} ms); quiet window at the same time: median ` +
      `${median(calls.quiet).toFixed(1)} ms, 99th percentile ${percentile(calls.quiet, 99).toFixed(1)} ms; ` +
      `${calls.busy.length} calls each`,
  );
  console.log(
    `window command latency: session_open to connected, busy window median ${median(connects.busy).toFixed(0)} ms ` +
      `(${connects.busy.map((t) => t.toFixed(0)).join(', ')}), quiet window ${median(connects.quiet).toFixed(0)} ms ` +
      `(${connects.quiet.map((t) => t.toFixed(0)).join(', ')}); difference ${connectGap.toFixed(0)} ms ` +
      `(goal ≤ ${GOAL_CONNECT_MS} ms); download progress messages ${downloads.progress}, downloads finished ` +
      `${downloads.done}; ${ROUNDS} alternating rounds, load ${loads.join(' ')} → ${load()}`,
  );
} finally {
  for (const page of windows.reverse()) await page.close().catch(() => {});
  display.stop();
  await sshd.stop();
  files.remove();
}
