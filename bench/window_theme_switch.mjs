// The theme switch in the desktop window (WebKitGTK under Xvfb,
// bench/window_page.mjs): a click on the settings page's Light / Dark
// control, with four local terminal tabs open behind it, to the end of the
// first frame drawn after it (the second animation frame begins once the
// first, holding the change, is out), against a bare WebKitGTK window showing
// a copy of the same page (its elements and its style sheets, no scripts)
// whose root's theme attribute is flipped by hand: the same restyle of a
// document of the same size, and nothing else. The two windows take turns
// for BENCH_ROUNDS rounds, each round both ways. Prints each side's median,
// the ratio (window / bare; the goal is at most 2) and where the window's
// switches went: the click's script (the settings' render and every
// subscriber), the restyle and layout it leaves, and the frame after.
//   node bench/window_theme_switch.mjs
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { waitScreen, waitStatus } from '../ui/e2e/ssh_tests.mjs';
import { knob, load, median } from './browser_bench.mjs';
import { buildWindowDriver, openWindow, openWindowAt, startDisplay } from './window_page.mjs';

const ROUNDS = knob('BENCH_ROUNDS', 30, 2);
const SWITCHES_PER_ROUND = 4;
const TABS = 4;
const LOCAL_HOST_ID = '00000000-0000-0000-0000-000000000000';
const GOAL_RATIO = 2;

// In the page: one switch, timed in steps. `how` is 'click' (the settings
// control) or 'attribute' (the root's theme attribute flipped by hand).
function switchOnce(how) {
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  return (async () => {
    await frame();
    await frame();
    const root = document.documentElement;
    const toLight = root.dataset.theme === 'dark';
    const start = performance.now();
    if (how === 'attribute') root.dataset.theme = toLight ? 'light' : 'dark';
    else
      [...document.querySelectorAll('.segmented button')].find((b) => b.textContent === (toLight ? 'Light' : 'Dark')).click();
    const script = performance.now();
    // What the switch left to restyle and lay out, done now rather than in the frame.
    void document.body.offsetHeight;
    const style = performance.now();
    await frame();
    await frame();
    const end = performance.now();
    if (root.dataset.theme !== (toLight ? 'light' : 'dark')) throw new Error('the switch left the theme as it was');
    return { total: end - start, script: script - start, style: style - script, frame: end - style };
  })();
}

// The page as it stands, for a window of its own: its elements without
// scripts, and every rule of its style sheets inline.
function pageCopy() {
  const rules = [];
  for (const sheet of document.styleSheets) {
    try {
      for (const rule of sheet.cssRules) rules.push(rule.cssText);
    } catch {
      // A sheet the page may not read adds nothing here either.
    }
  }
  const copy = document.documentElement.cloneNode(true);
  for (const gone of copy.querySelectorAll('script, link, style')) gone.remove();
  const style = document.createElement('style');
  style.textContent = rules.join('\n');
  copy.querySelector('head').append(style);
  return {
    html: `<!DOCTYPE html>${copy.outerHTML}`,
    elements: document.getElementsByTagName('*').length,
  };
}

await buildWindowDriver();
const display = await startDisplay();
const folder = mkdtempSync(join(tmpdir(), 'kelvo-theme-bench-'));
let kelvo;
let bare;
try {
  kelvo = await openWindow(display.display, { setupDone: true, welcomed: true, tips: false, locale: 'en', theme: 'dark' });
  await kelvo.waitForFunction(() => window.__KELVO_TEST__.stores.useVault.getState().loaded, null, { timeout: 30_000 });
  // The tabs are drawn once each (a tab's widget opens when first shown), then
  // stay behind the settings page as a user's open tabs do.
  for (let i = 0; i < TABS; i += 1) {
    const tabId = await kelvo.evaluate((host) => window.__KELVO_TEST__.terminal.createTab(host, 'local'), LOCAL_HOST_ID);
    await waitStatus(kelvo, tabId, 'connected', 60_000);
    await waitScreen(kelvo, tabId, /\S/, 30_000);
  }
  await kelvo.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('settings'));
  await kelvo.waitForFunction(() => [...document.querySelectorAll('.segmented button')].some((b) => b.textContent === 'Light'), null, {
    timeout: 30_000,
  });

  const copy = await kelvo.evaluate(pageCopy);
  const copyPath = join(folder, 'page.html');
  writeFileSync(copyPath, copy.html);
  bare = await openWindowAt(display.display, pathToFileURL(copyPath).href);
  await bare.waitForFunction(() => document.readyState === 'complete' && document.documentElement.dataset.theme === 'dark', null, {
    timeout: 60_000,
  });
  const bareElements = await bare.evaluate(() => document.getElementsByTagName('*').length);

  const ours = [];
  const theirs = [];
  const loads = [load()];
  for (let round = 0; round < ROUNDS; round += 1) {
    // Each side switches an even number of times, so both end in the dark.
    for (let i = 0; i < SWITCHES_PER_ROUND; i += 1) ours.push(await kelvo.evaluate(switchOnce, 'click'));
    for (let i = 0; i < SWITCHES_PER_ROUND; i += 1) theirs.push(await bare.evaluate(switchOnce, 'attribute'));
    if (round % 10 === 9) loads.push(load());
  }
  loads.push(load());
  const step = (side, key) => median(side.map((s) => s[key]));
  const mine = step(ours, 'total');
  const peer = step(theirs, 'total');
  const steps = (side) =>
    `script ${step(side, 'script').toFixed(1)}, restyle and layout ${step(side, 'style').toFixed(1)}, frame ${step(side, 'frame').toFixed(1)}`;
  console.log(
    `window theme switch to its first frame (WebKitGTK under Xvfb), ${TABS} terminal tabs open, ${ours.length} switches ` +
      `each side in ${ROUNDS} alternating rounds, load ${loads.join(' ')}`,
  );
  console.log(`  kelvo window, settings control: median ${mine.toFixed(1)} ms (max ${Math.max(...ours.map((s) => s.total)).toFixed(1)}); ${steps(ours)}`);
  console.log(
    `  bare WebKitGTK copy (${bareElements} elements, the window's ${copy.elements}), attribute flipped: median ` +
      `${peer.toFixed(1)} ms (max ${Math.max(...theirs.map((s) => s.total)).toFixed(1)}); ${steps(theirs)}`,
  );
  console.log(`  ratio (window / bare): ${(mine / peer).toFixed(2)} (goal ≤ ${GOAL_RATIO})`);
} finally {
  await bare?.close().catch(() => {});
  await kelvo?.close().catch(() => {});
  display.stop();
  rmSync(folder, { recursive: true, force: true });
}
