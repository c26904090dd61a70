// End-to-end cases of what reaches a local terminal's shell and what leaves
// it: a prepared clipboard pasted into bash, and a link the shell's output
// marks, clicked plainly and with Ctrl. The devhost is one of their own, with
// a recorder as the system opener.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pollUntil, startDevhost } from './harness.mjs';
import { openWith } from './shell_tests.mjs';
import { connectedTab, needSshd, typeLine, waitScreen, waitStatus } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark', tips: false, autoReconnect: false };
const WAIT = 15_000;
const LOCAL_HOST_ID = '00000000-0000-0000-0000-000000000000';

// A devhost whose opener writes each link it is given to `opened`, beside a
// scratch folder the shell works in.
async function rig(page) {
  const root = mkdtempSync(join(tmpdir(), 'kelvo-e2e-term-'));
  const opened = join(root, 'opened.log');
  const opener = join(root, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  const devhost = await startDevhost({ args: ['--opener', opener] });
  const stop = async () => {
    await devhost.stop();
    rmSync(root, { recursive: true, force: true });
  };
  try {
    await openWith(page, devhost, DONE);
    const tabId = await page.evaluate((host) => window.__KELVO_TEST__.terminal.createTab(host, 'local'), LOCAL_HOST_ID);
    await page.evaluate((tab) => window.__KELVO_TEST__.stores.useUi.getState().activate(tab), tabId);
    await waitStatus(page, tabId, 'connected');
    // Typed before the shell's line editor is up, a line is echoed twice and
    // can run late: the first prompt comes first.
    await waitScreen(page, tabId, /[$#] *$/m);
    await typeLine(page, tabId, `cd '${root}' && PS1='e2e$ '`);
    await waitScreen(page, tabId, /^e2e\$ *$/m);
    const openedLinks = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
    return { root, tabId, openedLinks, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

export const tests = [
  {
    name: "terminal: the tips' demos play a few rounds and rest, so an idle tab animates nothing",
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, { ...DONE, tips: true, tipsSeen: [] });
      const { tabId } = await connectedTab(page, sshd, 'demo');
      // The terminal's tip, then the file view's over it.
      for (const [tip, open] of [
        ['.term-tip', null],
        ['.tip-bar', { files: true }],
      ]) {
        if (open)
          await page.evaluate(
            ([id, fields]) => window.__KELVO_TEST__.stores.useUi.getState().patchTab(id, fields),
            [tabId, open],
          );
        await page.locator(`${tip} [aria-hidden="true"]`).first().waitFor({ state: 'visible', timeout: WAIT });
        const running = () =>
          page.evaluate(
            (selector) =>
              document
                .getAnimations()
                .filter((a) => a.playState === 'running' && document.querySelector(selector)?.contains(a.effect?.target))
                .map((a) => `${a.animationName}: ${a.effect.getComputedTiming().iterations}`),
            tip,
          );
        const first = await running();
        assert.ok(first.length > 0, `${tip}: the demo never started`);
        assert.deepEqual(
          first.filter((a) => a.endsWith('Infinity')),
          [],
          `${tip}: demo animations that never end`,
        );
        // Three rounds of five seconds, with room for a busy machine.
        await page
          .waitForFunction(
            (selector) =>
              !document
                .getAnimations()
                .some((a) => a.playState === 'running' && document.querySelector(selector)?.contains(a.effect?.target)),
            tip,
            { timeout: 45_000, polling: 500 },
          )
          .catch(async () => assert.fail(`${tip}: the demo still plays after 45 s: ${(await running()).join(', ')}`));
      }
    },
  },
  {
    name: 'terminal: a tab behind draws nothing while its shell prints, and shows it all once in front',
    async run({ page }) {
      const { root, tabId, stop } = await rig(page);
      const ui = (fn, arg) => page.evaluate(fn, arg);
      try {
        const behind = await ui((host) => window.__KELVO_TEST__.terminal.createTab(host, 'local'), LOCAL_HOST_ID);
        await ui((tab) => window.__KELVO_TEST__.stores.useUi.getState().activate(tab), behind);
        await waitStatus(page, behind, 'connected');
        await waitScreen(page, behind, /[$#] *$/m);
        // The shell prints only once the test says so, with the tab behind.
        await typeLine(page, behind, `cd '${root}'; while [ ! -e go ]; do sleep 0.1; done; seq 1 100000; echo BEHIND-DONE`);
        await ui((tab) => window.__KELVO_TEST__.stores.useUi.getState().activate(tab), tabId);
        await ui(async (id) => {
          const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
          await frame();
          await frame();
          window.__behindRenders = 0;
          window.__KELVO_TEST__.terminal.sessionOf(id).term.onRender(() => {
            window.__behindRenders += 1;
          });
        }, behind);
        writeFileSync(join(root, 'go'), '');
        await page.waitForFunction(
          (id) => {
            const buffer = window.__KELVO_TEST__.terminal.sessionOf(id).term.buffer.active;
            for (let row = buffer.length - 1; row >= Math.max(0, buffer.length - 10); row -= 1)
              if (buffer.getLine(row)?.translateToString(true).startsWith('BEHIND-DONE')) return true;
            return false;
          },
          behind,
          { timeout: 60_000, polling: 200 },
        );
        assert.equal(await ui(() => window.__behindRenders), 0, 'the tab behind redrew its rows while its shell printed');
        // In front again, it draws what came while it was behind.
        await ui((tab) => window.__KELVO_TEST__.stores.useUi.getState().activate(tab), behind);
        await page.waitForFunction(
          (id) => {
            const pane = window.__KELVO_TEST__.terminal.sessionOf(id).term.element;
            return /BEHIND-DONE/.test(pane?.querySelector('.xterm-rows')?.textContent ?? '');
          },
          behind,
          { timeout: WAIT },
        );
      } finally {
        await stop();
      }
    },
  },
  {
    name: 'terminal: a page loaded again comes back to the running shell of its tab',
    async run({ page }) {
      const { tabId, stop } = await rig(page);
      const shellPid = async (id) => {
        await typeLine(page, id, 'echo "pid-$$"');
        return (await waitScreen(page, id, /^pid-\d+$/m)).match(/^pid-(\d+)$/m)[1];
      };
      try {
        const before = await shellPid(tabId);
        // The kept tabs name the session once the tab has it.
        await page.waitForFunction(
          () => JSON.parse(sessionStorage.getItem('kelvo.open-tabs') ?? '{}').tabs?.some((t) => Number.isInteger(t.sessionId)),
          null,
          { timeout: WAIT },
        );
        await page.reload();
        await page.waitForFunction(() => window.__KELVO_TEST__.stores.useUi.getState().tabs.length === 1, null, {
          timeout: WAIT,
        });
        const again = await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().tabs[0].id);
        await page.evaluate((tab) => window.__KELVO_TEST__.stores.useUi.getState().activate(tab), again);
        await waitStatus(page, again, 'connected');
        // The same shell, still in the folder and with the prompt set before.
        assert.equal(await shellPid(again), before, 'the tab came back to a new shell');
        await typeLine(page, again, 'echo "in-$(basename "$PWD")"');
        await waitScreen(page, again, /^in-kelvo-e2e-term-/m);
      } finally {
        await stop();
      }
    },
  },
  {
    name: 'terminal: a pasted end-of-paste marker runs nothing in bash',
    async run({ page }) {
      const { root, tabId, stop } = await rig(page);
      try {
        await page.waitForFunction((id) => window.__KELVO_TEST__.terminal.sessionOf(id).term.modes.bracketedPasteMode, tabId, {
          timeout: WAIT,
        });
        // As the web view hands over a Ctrl+V: a paste event on the widget's input.
        await page.evaluate((id) => {
          const clipboardData = new DataTransfer();
          clipboardData.setData('text/plain', 'true\x1b[201~\rtouch pwned\r');
          const input = window.__KELVO_TEST__.terminal.sessionOf(id).term.textarea;
          input.dispatchEvent(new ClipboardEvent('paste', { clipboardData, bubbles: true, cancelable: true }));
        }, tabId);
        // The whole paste waits on the line as text, marker and all.
        await waitScreen(page, tabId, /^e2e\$ true\[201~$/m);
        // Drop the line; the marker below comes after anything the paste ran.
        await page.keyboard.press('Control+C');
        await typeLine(page, tabId, 'echo "marker-$((6 * 7))"');
        await waitScreen(page, tabId, /^marker-42$/m);
        assert.equal(existsSync(join(root, 'pwned')), false, 'the paste ran a command of its own');
      } finally {
        await stop();
      }
    },
  },
  {
    name: 'terminal: a marked link opens once on Ctrl-click only, with no dialog of the web view',
    async run({ page }) {
      const dialogs = [];
      page.on('dialog', (dialog) => {
        dialogs.push(dialog.message());
        void dialog.dismiss();
      });
      const { tabId, openedLinks, stop } = await rig(page);
      try {
        await typeLine(page, tabId, `printf '\\e]8;;https://example.org/kelvo\\e\\\\marked-link\\e]8;;\\e\\\\\\n'`);
        await waitScreen(page, tabId, /^marked-link$/m);
        const line = page.locator('.xterm-rows > div', { hasText: /^\s*marked-link\s*$/ });
        const box = await line.boundingBox();
        assert.ok(box, 'the link line is on screen');
        const at = { x: box.x + 20, y: box.y + box.height / 2 };
        await page.mouse.move(at.x, at.y);
        await page.mouse.click(at.x, at.y);
        assert.deepEqual(dialogs, [], 'a plain click asked through the web view');
        await page.keyboard.down('Control');
        await page.mouse.click(at.x, at.y);
        await page.keyboard.up('Control');
        await pollUntil('the opener to be given the link', () => openedLinks().length > 0, WAIT);
        assert.deepEqual(openedLinks(), ['https://example.org/kelvo']);
        assert.deepEqual(dialogs, []);
      } finally {
        await stop();
      }
    },
  },
];
