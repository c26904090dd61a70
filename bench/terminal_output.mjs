// Terminal output speed: 100 MiB printed by a local shell through the devhost
// into a Kelvo tab (acknowledgements flowing), against the same bytes written
// straight into a bare xterm.js page, in one run. Prints MB/s and the ratio.
// Run after building the devhost and the front-end: node bench/terminal_output.mjs
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBrowser, startDevhost, uiDir } from '../ui/e2e/harness.mjs';

const TOTAL = 100 * 1024 * 1024;
const LINE = '0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmno';
const MB = TOTAL / 1e6;

const devhost = await startDevhost();
const browser = await startBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(devhost.url);
  const plain = process.env.BENCH_PLAIN ? { highlightIp: false, highlightStatus: false, terminalLinks: false } : {};
  await page.evaluate((plain) =>
    window.__KELVO_TEST__.stores.useSettings.getState().set({ setupDone: true, welcomed: true, suggestions: false, ...plain }),
  plain);
  await page.reload();
  await page.getByTestId('titlebar').waitFor({ state: 'visible', timeout: 15_000 });
  await page.locator('.nav-local').click();
  await page.waitForSelector('.term-pane[data-status="connected"]', { timeout: 15_000 });
  await page.waitForTimeout(800);
  // The marker is computed by the shell, so the echoed command line never matches.
  const command = `yes ${LINE} | head -c ${TOTAL}; echo; echo BENCH-$((40+2))-DONE\r`;
  const start = Date.now();
  await page.keyboard.type(command);
  await page.waitForFunction(
    () => [...document.querySelectorAll('.term-pane:not([hidden]) .xterm-rows > div')].some((r) => r.textContent.includes('BENCH-42-DONE')),
    null,
    { timeout: 600_000, polling: 100 },
  );
  const ours = (Date.now() - start) / 1000;

  const bare = await browser.context.newPage();
  await bare.setViewportSize({ width: 1280, height: 800 });
  await bare.setContent('<div id="t" style="width:1260px;height:780px"></div>');
  await bare.addStyleTag({ content: readFileSync(join(uiDir, 'node_modules/@xterm/xterm/css/xterm.css'), 'utf8') });
  await bare.addScriptTag({ content: readFileSync(join(uiDir, 'node_modules/@xterm/xterm/lib/xterm.js'), 'utf8') });
  const straight = await bare.evaluate(
    async ([line, total]) => {
      const term = new window.Terminal({ cols: 160, rows: 45, scrollback: 10000 });
      term.open(document.getElementById('t'));
      const text = `${line}\n`;
      const chunk = new TextEncoder().encode(text.repeat(Math.floor(262143 / text.length)).replace(/\n/g, '\r\n'));
      const t0 = performance.now();
      let sent = 0;
      await new Promise((done) => {
        const next = () => {
          if (sent >= total) return done();
          sent += chunk.length;
          term.write(chunk, next);
        };
        next();
      });
      return (performance.now() - t0) / 1000;
    },
    [LINE, TOTAL],
  );
  const oursRate = MB / ours;
  const bareRate = MB / straight;
  console.log(`kelvo tab through the devhost: ${oursRate.toFixed(1)} MB/s (${ours.toFixed(2)} s)`);
  console.log(`bare xterm.js page:            ${bareRate.toFixed(1)} MB/s (${straight.toFixed(2)} s)`);
  console.log(`ratio: ${(oursRate / bareRate).toFixed(2)} (goal >= 0.8)`);
} finally {
  await browser.close();
  await devhost.stop();
}
