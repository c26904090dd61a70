// The theme switch: a click on the settings page's Light / Dark control, with
// four local terminal tabs open behind it, to the first frame drawn after it,
// against the same page's bare switch (the root's theme attribute flipped by
// hand, which restyles the whole document and nothing else) to its first
// frame. They alternate for BENCH_ROUNDS rounds (default 40), each round both
// ways. Prints each side's median, the ratio (ours / bare; the goal is at most
// 2), and where a run of switches spent its time (a CPU profile of the page).
// Run after building the devhost and the front-end: node bench/theme_switch.mjs
import { startBrowser, startDevhost } from '../ui/e2e/harness.mjs';
import { waitScreen, waitStatus } from '../ui/e2e/ssh_tests.mjs';
import { cpuProfile, knob, load, median, openKelvoPage, topFunctions } from './browser_bench.mjs';

const ROUNDS = knob('BENCH_ROUNDS', 40, 2);
const TABS = 4;
const LOCAL_HOST_ID = '00000000-0000-0000-0000-000000000000';

const devhost = await startDevhost();
const browser = await startBrowser();
try {
  const page = await openKelvoPage(browser.context, devhost, {
    setupDone: true,
    welcomed: true,
    tips: false,
    locale: 'en',
    theme: 'dark',
  });
  await page.waitForFunction(() => window.__KELVO_TEST__.stores.useVault.getState().loaded, null, { timeout: 15_000 });
  // The tabs are drawn once each (a tab's widget opens when first shown), then
  // stay behind the settings page as a user's open tabs do.
  for (let i = 0; i < TABS; i += 1) {
    const tabId = await page.evaluate((host) => window.__KELVO_TEST__.terminal.createTab(host, 'local'), LOCAL_HOST_ID);
    await waitStatus(page, tabId, 'connected');
    await waitScreen(page, tabId, /\S/, 30_000);
  }
  await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('settings'));
  await page.waitForFunction(
    () => [...document.querySelectorAll('.segmented button')].some((b) => b.textContent === 'Light'),
    null,
    {
      timeout: 15_000,
    },
  );

  // Milliseconds from the switch to the end of the frame drawn after it: the
  // second animation frame begins once the first one, holding the change, is out.
  const switchOnce = (how) =>
    page.evaluate(async (bare) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      await frame();
      const root = document.documentElement;
      const toLight = root.dataset.theme === 'dark';
      const start = performance.now();
      if (bare) root.dataset.theme = toLight ? 'light' : 'dark';
      else
        [...document.querySelectorAll('.segmented button')].find((b) => b.textContent === (toLight ? 'Light' : 'Dark')).click();
      await frame();
      const took = performance.now() - start;
      if (root.dataset.theme !== (toLight ? 'light' : 'dark')) throw new Error('the switch left the theme as it was');
      return took;
    }, how === 'bare');

  // A bare switch leaves the settings behind the page's look: the next bare
  // one puts the look back, so every round ends where it began.
  const ours = [];
  const bare = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    ours.push(await switchOnce('ours'));
    bare.push(await switchOnce('bare'), await switchOnce('bare'));
    ours.push(await switchOnce('ours'));
  }
  const mine = median(ours);
  const theirs = median(bare);
  console.log(`theme switch to its first frame, ${TABS} terminal tabs open, ${ROUNDS} rounds both ways (load ${load()})`);
  console.log(`  kelvo settings switch: median ${mine.toFixed(1)} ms (max ${Math.max(...ours).toFixed(1)})`);
  console.log(`  bare attribute switch: median ${theirs.toFixed(1)} ms (max ${Math.max(...bare).toFixed(1)})`);
  console.log(`  ratio (ours / bare): ${(mine / theirs).toFixed(2)}`);

  const session = await page.context().newCDPSession(page);
  const { profile } = await cpuProfile(
    (method, params) => session.send(method, params),
    async () => {
      for (let i = 0; i < 20; i += 1) await switchOnce('ours');
    },
  );
  console.log("  where 20 switches spent the page's time (self time):");
  for (const line of topFunctions(profile, 12)) console.log(`    ${line}`);
} finally {
  await browser.close();
  await devhost.stop();
}
