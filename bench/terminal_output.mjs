// Terminal output speed: 100 MiB printed by a local shell through the devhost
// into a Kelvo tab (acknowledgements flowing), against the same bytes written
// straight into a bare xterm.js page, in one run. Each side's clock stops when
// its widget has parsed the last bytes. The bare widget takes the
// tab's size, font and scroll-back, so both draw the same cells. The two
// alternate for BENCH_ROUNDS rounds (default 3) so that a change in the
// machine's load hits both sides alike; prints MB/s per round with the load
// average beside it, and the median ratio, after one untimed warm-up round.
// BENCH_PROFILE=1 prints where each page's thread spent the first round
// (their CPU profiles' top functions).
// BENCH_BUSY=N runs N busy loops (`yes > /dev/null`) beside both sides for
// the whole run, as a busy machine would, and stops them after.
// Run after building the devhost and the front-end: node bench/terminal_output.mjs
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBrowser, startDevhost, uiDir } from '../ui/e2e/harness.mjs';
import {
  cpuProfile,
  feedBareWidget,
  knob,
  LINE,
  load,
  median,
  openKelvoPage,
  parsedWithin,
  sized,
  tabGeometry,
  topFunctions,
  untilShellReads,
  watchParsed,
} from './browser_bench.mjs';

const TOTAL = sized(100, 2) * 1024 * 1024;
const MB = TOTAL / 1e6;
const ROUNDS = knob('BENCH_ROUNDS', 3, 1);
const BUSY = Math.max(0, Number(process.env.BENCH_BUSY ?? 0));
// The goal is lower with the machine kept busy beside the run.
const GOAL = BUSY > 0 ? 0.75 : 0.8;
const PROFILE = process.env.BENCH_PROFILE === '1';

// `run` under the CPU profiler of the Playwright page `page`, the profile's
// top functions printed under `label`.
async function profiled(page, label, run) {
  if (!PROFILE) return run();
  const cdp = await page.context().newCDPSession(page);
  const { result, profile } = await cpuProfile((method, params) => cdp.send(method, params), run);
  await cdp.detach();
  console.log(`${label} (self time):\n${topFunctions(profile, 20).join('\n')}`);
  return result;
}

const devhost = await startDevhost();
const browser = await startBrowser();
// stdout 'ignore' is /dev/null.
const busy = Array.from({ length: BUSY }, () => spawn('yes', [], { stdio: 'ignore' }));
try {
  if (BUSY > 0) console.log(`${BUSY} busy loops (yes > /dev/null) running beside the run`);
  const plain = process.env.BENCH_PLAIN ? { highlightIp: false, highlightStatus: false, terminalLinks: false } : {};
  const page = await openKelvoPage(browser.context, devhost, { setupDone: true, welcomed: true, suggestions: false, ...plain });
  await page.locator('.nav-local').click();
  await page.waitForSelector('.term-pane[data-status="connected"]', { timeout: 15_000 });
  await page.waitForTimeout(800);

  // The tab's widget as the bare page must copy it.
  const geometry = await page.evaluate(tabGeometry, null);

  console.log(
    `widget ${geometry.cols}x${geometry.rows}, ${geometry.fontSize}px, line height ${geometry.lineHeight}, ` +
      `scroll-back ${geometry.scrollback}, on both sides`,
  );

  // The bare page lives on the devhost's origin so that it can load the
  // tab's font files from the built front-end.
  const bare = await browser.context.newPage();
  await bare.setViewportSize({ width: 1280, height: 800 });
  await bare.goto(`${devhost.origin}/bench-bare-page`);
  await bare.setContent('<div id="t" style="width:1260px;height:780px"></div>');
  const fonts = readdirSync(join(uiDir, 'dist', 'assets')).filter((f) => /^jetbrains-mono-latin-(400|700)-normal-.*\.woff2$/.test(f));
  await bare.addStyleTag({
    content: fonts
      .map((f) => `@font-face{font-family:'JetBrains Mono';font-weight:${f.includes('-700-') ? 700 : 400};src:url(/assets/${f}) format('woff2')}`)
      .join('\n'),
  });
  await bare.evaluate(async () => {
    await document.fonts.load("13px 'JetBrains Mono'");
    await document.fonts.load("bold 13px 'JetBrains Mono'");
  });
  await bare.addStyleTag({ content: readFileSync(join(uiDir, 'node_modules/@xterm/xterm/css/xterm.css'), 'utf8') });
  await bare.addScriptTag({ content: readFileSync(join(uiDir, 'node_modules/@xterm/xterm/lib/xterm.js'), 'utf8') });

  // Seconds for the shell's output to be drawn in the tab.
  async function throughTab(round) {
    await page.bringToFront();
    // Each round's marker differs and is computed by the shell, so neither the
    // echoed command line nor an earlier round's marker matches.
    const marker = `BENCH-${round}-DONE`;
    const command = `yes ${LINE} | head -c ${TOTAL}; echo; echo BENCH-$((${round}+0))-DONE`;
    await untilShellReads(page, round);
    await page.keyboard.type(command);
    await page.waitForFunction(
      (typed) => document.querySelector('.term-pane:not([hidden]) .xterm-rows')?.textContent.includes(typed),
      `BENCH-$((${round}+0))-DONE`,
      { timeout: 60_000, polling: 50 },
    );
    // The clock stops when the widget has parsed the marker, as the bare
    // page's stops when the widget has parsed its last chunk: looking for it in
    // the drawn rows instead would add a frame and the polling interval to the
    // tab's side only.
    await page.evaluate(watchParsed, [null, marker]);
    const start = Date.now();
    await page.keyboard.press('Enter');
    await page.evaluate(parsedWithin, 600_000);
    const seconds = (Date.now() - start) / 1000;
    await page.waitForTimeout(500);
    return seconds;
  }

  // Seconds for the same bytes written straight into a fresh bare widget.
  async function straight() {
    await bare.bringToFront();
    return bare.evaluate(feedBareWidget, [LINE, TOTAL, geometry]);
  }

  // One untimed round on each side first: the first 100 MiB into a page
  // pays for compiling the widget's code and growing the heap, which the bare
  // page, started afresh each round, would otherwise pay only once.
  await throughTab(0);
  await straight();
  console.log('warm-up round done (not counted)');

  const ratios = [];
  for (let round = 1; round <= ROUNDS; round++) {
    const ours = round === 1 ? await profiled(page, 'kelvo tab', () => throughTab(round)) : await throughTab(round);
    const other = round === 1 ? await profiled(bare, 'bare page', straight) : await straight();
    const oursRate = MB / ours;
    const bareRate = MB / other;
    ratios.push(oursRate / bareRate);
    console.log(
      `round ${round}: kelvo tab through the devhost ${oursRate.toFixed(1)} MB/s (${ours.toFixed(2)} s), ` +
        `bare xterm.js page ${bareRate.toFixed(1)} MB/s (${other.toFixed(2)} s), ratio ${(oursRate / bareRate).toFixed(2)}, ` +
        `load ${load()}`,
    );
  }
  console.log(`ratio: ${median(ratios).toFixed(2)} (median of ${ROUNDS}${BUSY > 0 ? `, ${BUSY} busy loops` : ''}; goal >= ${GOAL})`);
} finally {
  for (const loop of busy) loop.kill();
  await browser.close();
  await devhost.stop();
}
