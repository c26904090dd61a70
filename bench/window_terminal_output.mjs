// Tab drawing in the desktop window: 100 MiB printed by a local shell into a
// tab of the real window (the GTK shell and the web view the user runs,
// WebKitGTK under Xvfb, bench/window_page.mjs), against the same bytes written
// straight into a bare terminal widget in a bare WebKitGTK window of the same
// size (bench/bare_terminals.html), with the tab's size, font and scroll-back.
// Each side's clock stops when its widget has parsed the last bytes. The two
// alternate for BENCH_ROUNDS rounds (default 3) after one untimed warm-up
// round each; prints MB/s per round with the load beside it, and the median
// ratio against the goal. Each round also feeds, in a second bare window, a
// bare widget that counts cells by Unicode 11 as the tab's does (its add-on
// loaded): that ratio shows what the width table costs apart from the way
// the bytes come. And a bare widget fed through a stream of that window's
// own scheme, the byte path the tab's output takes into the page with none
// of the application: what that path costs the page by itself.
//   node bench/window_terminal_output.mjs
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { feedBareWidget, knob, LINE, load, median, sized, tabGeometry, watchParsed } from './browser_bench.mjs';
import { buildWindowDriver, openWindow, openWindowAt, startDisplay } from './window_page.mjs';

const TOTAL = sized(100, 2) * 1024 * 1024;
const MB = TOTAL / 1e6;
const ROUNDS = knob('BENCH_ROUNDS', 3, 1);
const GOAL = 0.8;
const LOCAL = '00000000-0000-0000-0000-000000000000';
const PARSE_LIMIT_MS = 600_000;
// What the window's shell writes a local tab's output message as (a PTY read).
const STREAM_CHUNK = 64 * 1024;

// Until the tab's shell has printed `echo`'s marker and the prompt after it:
// the shell reads what is typed next (an echoed line alone does not say so).
async function untilShellReads(page, tabId, round) {
  await page.evaluate(([id, n]) => window.__KELVO_TEST__.terminal.sessionOf(id).type(`echo BENCH-READY-$((${n}+0))\r`), [tabId, round]);
  await page.waitForFunction(
    ([id, ready]) => {
      const b = window.__KELVO_TEST__.terminal.sessionOf(id).term.buffer.active;
      const rows = [];
      for (let y = Math.max(0, b.length - 60); y < b.length; y++) rows.push(b.getLine(y)?.translateToString(true).trim() ?? '');
      const at = rows.lastIndexOf(ready);
      return at >= 0 && at + 1 < rows.length && rows[at + 1] !== '';
    },
    [tabId, `BENCH-READY-${round}`],
    { timeout: 120_000 },
  );
}

await buildWindowDriver();
const display = await startDisplay();
const windows = [];
try {
  const page = await openWindow(display.display, { setupDone: true, welcomed: true, suggestions: false });
  windows.push(page);
  const tabId = await page.evaluate((local) => window.__KELVO_TEST__.terminal.createTab(local, 'drawing'), LOCAL);
  await page.waitForFunction(
    (id) => window.__KELVO_TEST__.stores.useUi.getState().tabs.find((t) => t.id === id)?.status === 'connected',
    tabId,
    { timeout: 60_000 },
  );
  await untilShellReads(page, tabId, 0);
  const geometry = await page.evaluate(tabGeometry, tabId);
  console.log(
    `widget ${geometry.cols}x${geometry.rows}, ${geometry.fontSize}px, line height ${geometry.lineHeight}, ` +
      `scroll-back ${geometry.scrollback}, on both sides`,
  );

  // The bare windows load the widget and its font from the front-end's own
  // packages, the files the application's build bundles. The goal's
  // yardstick is the bare page from its file, fed in the page and nothing
  // else; a second bare window, served by its own scheme so that its page
  // may fetch that scheme's streams, takes the other two feeds.
  async function bareWindow(url) {
    const win = await openWindowAt(display.display, url);
    windows.push(win);
    await win.waitForFunction(() => typeof window.Terminal === 'function', null, { timeout: 60_000 });
    const ready = await win.evaluate(async () => {
      const files = '../ui/node_modules/@fontsource/jetbrains-mono/files/jetbrains-mono-latin';
      const style = document.createElement('style');
      style.textContent = [400, 700]
        .map((w) => `@font-face{font-family:'JetBrains Mono';font-weight:${w};src:url(${files}-${w}-normal.woff2) format('woff2')}`)
        .join('\n');
      document.head.append(style);
      await document.fonts.load("13px 'JetBrains Mono'");
      await document.fonts.load("bold 13px 'JetBrains Mono'");
      if (!document.fonts.check("13px 'JetBrains Mono'")) return 'the bare window could not load the tab font';
      const script = document.createElement('script');
      script.src = '../ui/node_modules/@xterm/addon-unicode11/lib/addon-unicode11.js';
      const loaded = await new Promise((done) => {
        script.onload = () => done(true);
        script.onerror = () => done(false);
        document.head.append(script);
      });
      return loaded && typeof window.Unicode11Addon?.Unicode11Addon === 'function' ? 'ready' : 'the bare window could not load the width add-on';
    });
    if (ready !== 'ready') throw new Error(ready);
    return win;
  }
  const barePage = resolve(import.meta.dirname, 'bare_terminals.html');
  const bare = await bareWindow(pathToFileURL(barePage).href);
  const served = await bareWindow(`bench://${barePage}`);

  // Seconds for the shell's output to be parsed in the tab, clocked in the
  // page from the command's Enter.
  async function throughTab(round) {
    await untilShellReads(page, tabId, round);
    const marker = `BENCH-${round}-DONE`;
    // The marker is computed by the shell, so neither the echoed command nor
    // an earlier round's marker matches.
    const command = `yes ${LINE} | head -c ${TOTAL}; echo; echo BENCH-$((${round}+0))-DONE`;
    await page.evaluate(([id, text]) => window.__KELVO_TEST__.terminal.sessionOf(id).type(text), [tabId, command]);
    await page.waitForFunction(
      ([id, typed]) => {
        // The echoed command may wrap onto a second row.
        const b = window.__KELVO_TEST__.terminal.sessionOf(id).term.buffer.active;
        const cursor = b.baseY + b.cursorY;
        let text = '';
        for (let y = Math.max(0, cursor - 2); y <= cursor; y++) text += b.getLine(y)?.translateToString(true) ?? '';
        return text.includes(typed);
      },
      [tabId, `BENCH-$((${round}+0))-DONE`],
      { timeout: 60_000 },
    );
    await page.evaluate(watchParsed, [tabId, marker]);
    return page.evaluate(
      async ([id, limit]) => {
        const t0 = performance.now();
        window.__KELVO_TEST__.terminal.sessionOf(id).type('\r');
        let timer;
        await Promise.race([
          window.__benchParsed,
          new Promise((_, fail) => {
            timer = setTimeout(() => fail(new Error(`the marker was not parsed in the tab within ${limit} ms`)), limit);
          }),
        ]).finally(() => clearTimeout(timer));
        return (performance.now() - t0) / 1000;
      },
      [tabId, PARSE_LIMIT_MS],
    );
  }

  await throughTab(0);
  await bare.evaluate(feedBareWidget, [LINE, TOTAL, geometry]);
  await served.evaluate(feedBareWidget, [LINE, TOTAL, geometry, { widths: '11' }]);
  console.log('warm-up round done (not counted)');

  const ratios = [];
  const sameWidths = [];
  const streams = [];
  const loads = [];
  for (let round = 1; round <= ROUNDS; round++) {
    loads.push(load());
    const ours = await throughTab(round);
    const other = await bare.evaluate(feedBareWidget, [LINE, TOTAL, geometry]);
    const eleven = await served.evaluate(feedBareWidget, [LINE, TOTAL, geometry, { widths: '11' }]);
    const streamed = await served.evaluate(feedBareWidget, [LINE, TOTAL, geometry, { streamChunk: STREAM_CHUNK }]);
    const oursRate = MB / ours;
    const bareRate = MB / other;
    const elevenRate = MB / eleven;
    const streamedRate = MB / streamed;
    ratios.push(oursRate / bareRate);
    sameWidths.push(oursRate / elevenRate);
    streams.push(streamedRate / bareRate);
    console.log(
      `round ${round}: window tab ${oursRate.toFixed(1)} MB/s (${ours.toFixed(2)} s), bare WebKitGTK widget ` +
        `${bareRate.toFixed(1)} MB/s (${other.toFixed(2)} s), ratio ${(oursRate / bareRate).toFixed(2)}; ` +
        `bare widget with Unicode 11 widths ${elevenRate.toFixed(1)} MB/s (${eleven.toFixed(2)} s), ` +
        `ratio ${(oursRate / elevenRate).toFixed(2)}; bare widget fed through a scheme stream ` +
        `${streamedRate.toFixed(1)} MB/s (${streamed.toFixed(2)} s), ${(streamedRate / bareRate).toFixed(2)} of the bare page; ` +
        `load ${load()}`,
    );
  }
  console.log(`window tab drawing ratio: ${median(ratios).toFixed(2)} (median of ${ROUNDS}; goal >= ${GOAL}); load ${loads.join(' ')} → ${load()}`);
  console.log(
    `against a bare widget with the tab's Unicode 11 widths: ratio ${median(sameWidths).toFixed(2)}; a bare widget fed ` +
      `through a scheme stream: ${median(streams).toFixed(2)} of the bare page (medians of ${ROUNDS})`,
  );
} finally {
  for (const w of windows.reverse()) await w.close().catch(() => {});
  display.stop();
}
