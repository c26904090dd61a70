// End-to-end cases of file drops and transfers: files dragged in from the
// system arrive as the shell's "drag-drop" events (sent here through the
// devhost), against the real back end and, for SSH tabs, the harness sshd.
// The harness server runs on this machine, so its folders are ours to look at.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWith } from './shell_tests.mjs';
import { needSshd, openTab, saveHost, tabState, trustServer, typeLine, waitScreen, waitStatus } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark', tipsSeen: ['terminal', 'files'] };
const WAIT = 15_000;
const LOCAL_HOST_ID = '00000000-0000-0000-0000-000000000000';

// A drag from the system: enter and over at the point, then the drop there.
export async function dropFiles(page, paths, point) {
  for (const type of ['enter', 'over', 'drop']) {
    await page.evaluate(
      (payload) => window.__KELVO_TEST__.invoke('plugin:devhost|emit', { event: 'drag-drop', payload }),
      { type, paths, position: point },
    );
  }
}

export async function centreOf(locator) {
  const box = await locator.boundingBox();
  assert.ok(box, 'the drop target is on screen');
  return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
}

const terminalArea = (page, tabId) => page.locator(`.term-tab[data-tab="${tabId}"] .term-wrap`);

// A scratch folder on this machine, removed afterwards.
export async function withFolder(prefix, run) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  try {
    return await run(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const tests = [
  {
    name: 'transfers: a file dropped on a local terminal is typed quoted, so its name runs nothing',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      await withFolder('kelvo-e2e-drop-', async (dir) => {
        const name = '$(touch pwned).txt';
        writeFileSync(join(dir, name), 'x');
        const tabId = await page.evaluate((host) => window.__KELVO_TEST__.terminal.createTab(host, 'local'), LOCAL_HOST_ID);
        await page.evaluate((tab) => window.__KELVO_TEST__.stores.useUi.getState().activate(tab), tabId);
        await waitStatus(page, tabId, 'connected');
        // The command substitution, were it run, would land in this folder.
        await typeLine(page, tabId, `cd '${dir}' && PS1='e2e$ '`);
        await waitScreen(page, tabId, /^e2e\$ *$/m);
        await page.keyboard.type('ls -l ');
        await dropFiles(page, [join(dir, name)], await centreOf(terminalArea(page, tabId)));
        await waitScreen(page, tabId, /^e2e\$ ls -l '.*\$\(touch pwned\)\.txt' *$/m);
        await page.keyboard.press('Enter');
        await waitScreen(page, tabId, /^-.* .*\/\$\(touch pwned\)\.txt$/m);
        assert.equal(existsSync(join(dir, 'pwned')), false, 'the dropped name ran a command');
      });
    },
  },
  {
    name: 'transfers: a drop on an SSH tab after cd /tmp opens the file manager at /tmp for the upload',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      await withFolder('kelvo-e2e-up-', async (dir) => {
        const file = join(dir, `drop-${process.pid}-${Date.now()}.txt`);
        writeFileSync(file, 'dropped on a terminal\n');
        const hostId = await saveHost(page, { label: 'drop', port: sshd.port, username: sshd.password_user, password: sshd.password });
        await trustServer(page, hostId);
        const tabId = await openTab(page, hostId, 'drop');
        await waitStatus(page, tabId, 'connected');
        await page.getByTestId('conn-card').waitFor({ state: 'detached', timeout: WAIT });
        await waitScreen(page, tabId, /\$ *$/m);
        await typeLine(page, tabId, 'cd /tmp && echo in-tmp');
        await waitScreen(page, tabId, /^in-tmp$/m);
        await page.getByText("Drop to upload into the terminal's folder on the server").waitFor({ state: 'detached' });
        await dropFiles(page, [file], await centreOf(terminalArea(page, tabId)));
        await page.waitForFunction(
          (id) => window.__KELVO_TEST__.stores.useUi.getState().tabs.find((t) => t.id === id)?.files === true,
          tabId,
          { timeout: WAIT },
        );
        const tab = await tabState(page, tabId);
        assert.deepEqual(tab.filesDrop, { paths: [file], dir: '/tmp' });
      });
    },
  },
];
