// The devhost's memory with one SSH tab streaming 256 MiB (BENCH_MIB) from the
// harness sshd into a page that draws it: its resident size before, its peak
// (VmHWM) after, and the rate. The back end holds reading while the page lags,
// so the peak stays put however much is streamed; the goal is under 64 MB.
// Needs root for the harness sshd's test users; says so and stops otherwise.
// Run after building the devhost, the sshd fixture and the front-end:
//   node bench/ssh_tab_memory.mjs
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { startBrowser, startDevhost } from '../ui/e2e/harness.mjs';
import { startSshd } from '../ui/e2e/sshd.mjs';
import { openTab, saveHost, trustServer, typeLine, waitScreen, waitStatus } from '../ui/e2e/ssh_tests.mjs';
import { LINE, openKelvoPage } from './browser_bench.mjs';

const MIB = Math.max(1, Number(process.env.BENCH_MIB ?? 256));
const GOAL_MB = 64;

function memory(pid, field) {
  const found = new RegExp(`${field}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return found ? Number(found[1]) / 1024 : NaN;
}

const sshd = await startSshd();
if (sshd.unavailable) {
  console.log(`ssh tab memory: skipped, the harness sshd is unavailable (${sshd.unavailable})`);
  process.exit(0);
}
const devhost = await startDevhost();
const browser = await startBrowser();
try {
  // The devhost is the one process started with this run's token.
  const pid = Number(execFileSync('pgrep', ['-f', `^[^ ]*kelvo-devhost --port 0 --token ${devhost.token}`]).toString().trim());
  const page = await openKelvoPage(browser.context, devhost, { setupDone: true, welcomed: true, suggestions: false });
  const hostId = await saveHost(page, { label: 'bench', port: sshd.port, username: sshd.password_user, password: sshd.password });
  await trustServer(page, hostId);
  const tabId = await openTab(page, hostId, 'bench');
  await waitStatus(page, tabId, 'connected');
  await waitScreen(page, tabId, /\$ *$/m, 30_000);
  const before = memory(pid, 'VmRSS');
  const start = Date.now();
  await typeLine(page, tabId, `yes ${LINE} | head -c ${MIB * 1024 * 1024}; echo; echo MEM-$((1+1))-DONE`);
  await page.waitForFunction(
    () => [...document.querySelectorAll('.term-pane:not([hidden]) .xterm-rows > div')].some((r) => r.textContent.includes('MEM-2-DONE')),
    null,
    { timeout: 900_000, polling: 200 },
  );
  const seconds = (Date.now() - start) / 1000;
  const peak = memory(pid, 'VmHWM');
  console.log(
    `ssh tab memory: ${MIB} MiB in ${seconds.toFixed(1)} s (${((MIB * 1.048576) / seconds).toFixed(1)} MB/s); ` +
      `devhost resident ${before.toFixed(1)} MB before, peak ${peak.toFixed(1)} MB (goal < ${GOAL_MB} MB)`,
  );
} finally {
  await browser.close();
  await devhost.stop();
  await sshd.stop();
}
