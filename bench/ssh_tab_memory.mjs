// The devhost's memory with one SSH tab streaming 256 MiB (BENCH_MIB) from the
// harness sshd into a page that draws it: its resident size before, its peak
// (VmHWM) after, and the rate. The back end holds reading while the page lags,
// so the peak stays put however much is streamed; the goal is under 64 MB.
// Needs root for the harness sshd's test users; says so and stops otherwise.
// Run after building the devhost, the sshd fixture and the front-end:
//   node bench/ssh_tab_memory.mjs
import { startBrowser, startDevhost } from '../ui/e2e/harness.mjs';
import { startSshd } from '../ui/e2e/sshd.mjs';
import { typeLine } from '../ui/e2e/ssh_tests.mjs';
import { devhostPid, knob, LINE, memoryMb as memory, sshBenchTab } from './browser_bench.mjs';

const MIB = knob('BENCH_MIB', 256, 4);
const GOAL_MB = 64;

const sshd = await startSshd();
if (sshd.unavailable) {
  console.log(`ssh tab memory: skipped, the harness sshd is unavailable (${sshd.unavailable})`);
  process.exit(0);
}
const devhost = await startDevhost();
const browser = await startBrowser();
try {
  const pid = devhostPid(devhost);
  const { page, tabId } = await sshBenchTab(browser.context, devhost, sshd);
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
