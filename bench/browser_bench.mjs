// What the browser benchmarks share: a Kelvo page opened on a devhost with
// the given settings, the wait until a tab's shell reads what is typed, and
// the median of the rounds.
import { loadavg } from 'node:os';

export const LINE = '0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmno';

export const load = (digits = 2) => loadavg()[0].toFixed(digits);

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// A 1280×800 page of the devhost's front-end, reloaded with `settings` set.
// `beforeLoad` runs in the page before each load (an init script).
export async function openKelvoPage(context, devhost, settings, beforeLoad) {
  const page = await context.newPage();
  if (beforeLoad) await page.addInitScript(beforeLoad);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(devhost.url);
  await page.evaluate((s) => window.__KELVO_TEST__.stores.useSettings.getState().set(s), settings);
  await page.reload();
  await page.waitForSelector('[data-testid="titlebar"]', { timeout: 15_000 });
  return page;
}

// The terminal echoes typed text itself while the shell is still busy
// (starting up, or running its prompt hooks), so an echoed line does not mean
// the shell has it. A marker the shell computes, followed by the prompt it
// prints next, does: only then is the real command typed.
export async function untilShellReads(page, round) {
  await page.keyboard.type(`echo BENCH-READY-$((${round}+0))`);
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    (ready) => {
      const rows = [...document.querySelectorAll('.term-pane:not([hidden]) .xterm-rows > div')].map((r) => r.textContent.trim());
      const at = rows.lastIndexOf(ready);
      return at >= 0 && at + 1 < rows.length && rows[at + 1] !== '';
    },
    `BENCH-READY-${round}`,
    { timeout: 120_000, polling: 50 },
  );
}
