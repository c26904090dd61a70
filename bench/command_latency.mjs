// How long a cheap command takes while the page's terminals stream: 40 SSH
// tabs (BENCH_TABS) on one page, each running `yes` on the harness sshd, one
// SFTP download beside them (its progress a channel message every few hundred
// ms), and `app_status` called every 100 ms from the same page (BENCH_SAMPLES
// calls); then a new session's time to `connected` on each page.
// The same command from a second page at the same moment, whose bridge
// carries no output, is the yardstick: the ratio of the two medians shows what
// the output costs an answer. Goals: median at most 50 ms, 99th percentile at
// most 250 ms, `connected` within 200 ms of the second page's. Needs root for
// the harness sshd's test users; says so and stops otherwise. Run after
// building the devhost, the sshd fixture and the front-end:
//   node bench/command_latency.mjs
import { startBrowser, startDevhost } from '../ui/e2e/harness.mjs';
import { startSshd } from '../ui/e2e/sshd.mjs';
import { openTab, saveHost, trustServer, waitStatus } from '../ui/e2e/ssh_tests.mjs';
import {
  knob,
  LINE,
  load,
  median,
  openKelvoPage,
  percentile,
  sized,
  remoteFile,
  startDownloads,
  timedCalls,
  timedConnect,
} from './browser_bench.mjs';

const TABS = knob('BENCH_TABS', 40, 2);
const SAMPLES = knob('BENCH_SAMPLES', 150, 10, 10);
const GOAL_MEDIAN_MS = 50;
const GOAL_P99_MS = 250;

const sshd = await startSshd();
if (sshd.unavailable) {
  console.log(`command latency: skipped, the harness sshd is unavailable (${sshd.unavailable})`);
  process.exit(0);
}
const files = remoteFile(sized(512, 4) * 1024 * 1024);
const devhost = await startDevhost();
const browser = await startBrowser();
try {
  const settings = { setupDone: true, welcomed: true, suggestions: false };
  const page = await openKelvoPage(browser.context, devhost, settings);
  const hostId = await saveHost(page, { label: 'bench', port: sshd.port, username: sshd.password_user, password: sshd.password });
  await trustServer(page, hostId);
  // One after another: sshd refuses a crowd of unauthenticated connections.
  for (let i = 0; i < TABS; i += 1) {
    const tabId = await openTab(page, hostId, `stream-${i}`, `yes ${LINE}`);
    await waitStatus(page, tabId, 'connected', 60_000);
  }
  // A download beside them, whose progress is a channel message of its own.
  const downloadTab = await openTab(page, hostId, 'download');
  await waitStatus(page, downloadTab, 'connected', 60_000);
  await startDownloads(page, downloadTab, files.remote, files.localDir);
  const quiet = await openKelvoPage(browser.context, devhost, settings);
  const [busy, calm] = await Promise.all([timedCalls(page, SAMPLES), timedCalls(quiet, SAMPLES)]);
  // A new session's `connected` on each page in turn, alternating which goes first.
  const connects = { busy: [], calm: [] };
  for (let round = 0; round < 4; round += 1) {
    for (const which of round % 2 ? ['calm', 'busy'] : ['busy', 'calm']) {
      const took = await timedConnect(which === 'busy' ? page : quiet, hostId);
      if (typeof took !== 'number') throw new Error(`${which} page: ${took}`);
      connects[which].push(took);
    }
  }
  await page.evaluate(() => {
    window.__benchDownloads.stop = true;
  });
  const busyMedian = median(busy);
  const calmMedian = median(calm);
  const busyP99 = percentile(busy, 99);
  console.log(
    `command latency: app_status beside ${TABS} streaming SSH tabs: median ${busyMedian.toFixed(1)} ms, ` +
      `99th percentile ${busyP99.toFixed(1)} ms (goals ≤ ${GOAL_MEDIAN_MS} ms, ≤ ${GOAL_P99_MS} ms); ` +
      `on a second page at the same time: median ${calmMedian.toFixed(1)} ms, ` +
      `99th percentile ${percentile(calm, 99).toFixed(1)} ms; ratio ${(busyMedian / Math.max(calmMedian, 0.1)).toFixed(1)}; ` +
      `${SAMPLES} calls each, load ${load()}`,
  );
  console.log(
    `command latency: session_open to connected beside them and a download: busy page median ` +
      `${median(connects.busy).toFixed(0)} ms, quiet page ${median(connects.calm).toFixed(0)} ms, difference ` +
      `${(median(connects.busy) - median(connects.calm)).toFixed(0)} ms (goal ≤ 200 ms), load ${load()}`,
  );
} finally {
  await browser.close();
  await devhost.stop();
  await sshd.stop();
  files.remove();
}
