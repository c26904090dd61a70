// End-to-end cases of the transfer queue and of file drops: the file manager
// against the harness sshd, and files dragged in from the system sent as the
// shell's "drag-drop" events through the devhost. The harness server runs on
// this machine, so the server's side of a transfer is checked on the disk.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWith } from './shell_tests.mjs';
import { connectedTab, needSshd, typeLine, waitScreen, waitStatus } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark', tips: false, autoReconnect: false };
const WAIT = 15_000;
const LOCAL_HOST_ID = '00000000-0000-0000-0000-000000000000';

// A drag from the system: enter and over at the point, then the drop there.
export async function dropFiles(page, paths, point) {
  for (const type of ['enter', 'over', 'drop']) {
    await page.evaluate((payload) => window.__KELVO_TEST__.invoke('plugin:devhost|emit', { event: 'drag-drop', payload }), {
      type,
      paths,
      position: point,
    });
  }
}

export async function centreOf(locator) {
  const box = await locator.boundingBox();
  assert.ok(box, 'the drop target is on screen');
  return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
}

// A scratch folder on this machine, removed afterwards.
export async function withFolder(prefix, run) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  try {
    return await run(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Skips a case while the back end still answers the transfer commands with
// "not available yet".
export async function needTransfers(page) {
  const message = await page.evaluate(async () => {
    const { api, Channel } = window.__KELVO_TEST__;
    try {
      await api.sftpUpload(0, '/nonexistent', '/tmp', false, 0, new Channel(), false);
      return '';
    } catch (error) {
      return typeof error === 'string' ? error : (error?.message ?? '');
    }
  });
  if (/not available yet/.test(message)) {
    const error = new Error('needs the back end file transfers');
    error.skipped = true;
    throw error;
  }
}

const terminalArea = (page, tabId) => page.locator(`.term-tab[data-tab="${tabId}"] .term-wrap`);
const remotePane = (page) => page.locator('.fm-pane[data-side="remote"]');
const localPane = (page) => page.locator('.fm-pane[data-side="local"]');
const row = (pane, path) => pane.locator(`.file-row[data-path="${path}"]`);
const transferRow = (page, name) => page.locator('.transfers .transfer', { hasText: name });
const overwriteDialog = (page, name) => page.getByRole('dialog', { name: `Replace “${name}”?` });
const dialogButtons = (dialog) => dialog.locator('.modal-foot button').allTextContents();
const toasts = (page) => page.locator('.toasts .toast').allTextContents();

async function waitFile(path, wanted = null) {
  const deadline = Date.now() + WAIT;
  while (Date.now() < deadline) {
    if (existsSync(path) && (wanted === null || readFileSync(path, 'utf8') === wanted)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${path} never came${wanted === null ? '' : ` with ${JSON.stringify(wanted)}`}`);
}

// A connected SSH tab whose file manager shows a fresh folder of the server
// user's home on the remote side and `localDir` on the local side.
export async function managerRig(page, devhost, localDir, label, remote = []) {
  const sshd = await needSshd();
  await openWith(page, devhost, { ...DONE, localDir });
  await needTransfers(page);
  const { tabId } = await connectedTab(page, sshd, label);
  const id = await page.evaluate((tab) => window.__KELVO_TEST__.terminal.sessionOf(tab).liveSessionId, tabId);
  const home = await page.evaluate((sid) => window.__KELVO_TEST__.api.sftpHome(sid), id);
  const name = `kelvo-e2e-${randomBytes(4).toString('hex')}`;
  const dir = `${home.replace(/\/$/, '')}/${name}`;
  await page.evaluate(([sid, at, n]) => window.__KELVO_TEST__.api.sftpMkdir(sid, at, n), [id, home, name]);
  for (const folder of remote)
    await page.evaluate(([sid, at, n]) => window.__KELVO_TEST__.api.sftpMkdir(sid, at, n), [id, dir, folder]);
  await typeLine(page, tabId, `cd ${dir} && echo in-place`);
  await waitScreen(page, tabId, /^in-place$/m);
  await page.evaluate((tab) => window.__KELVO_TEST__.terminal.sessionOf(tab).focus(), tabId);
  await page.keyboard.press('Control+Shift+E');
  await page.getByTestId('file-manager').waitFor({ timeout: WAIT });
  await page.waitForFunction((d) => document.querySelector('.fm-pane[data-side="remote"] .path-bar input')?.value === d, dir, {
    timeout: WAIT,
  });
  return { tabId, dir, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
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
        await waitScreen(page, tabId, /[$#] *$/m);
        // The command substitution, were it run, would land in this folder.
        await typeLine(page, tabId, `cd '${dir}' && PS1='e2e$ '`);
        await waitScreen(page, tabId, /^e2e\$ *$/m);
        await page.keyboard.type('ls -l ');
        await dropFiles(page, [join(dir, name)], await centreOf(terminalArea(page, tabId)));
        await waitScreen(page, tabId, /^e2e\$ ls -l '.*\$\(touch pwned\)\.txt' *$/m);
        await page.keyboard.press('Enter');
        await waitScreen(page, tabId, /^-.* '?.*\/\$\(touch pwned\)\.txt'?$/m);
        assert.equal(existsSync(join(dir, 'pwned')), false, 'the dropped name ran a command');
      });
    },
  },
  {
    name: 'transfers: F5 uploads a folder and a file; F5 again asks Cancel, Replace or Skip, and Replace replaces',
    async run({ page, devhost }) {
      await withFolder('kelvo-e2e-f5-', async (local) => {
        mkdirSync(join(local, 'pkg'));
        writeFileSync(join(local, 'pkg', 'a.txt'), 'a\n');
        writeFileSync(join(local, 'pkg', 'b.txt'), 'b\n');
        writeFileSync(join(local, 'one.txt'), 'first\n');
        const rig = await managerRig(page, devhost, local, 'xfer-f5');
        try {
          const lp = localPane(page);
          await row(lp, join(local, 'pkg')).click({ modifiers: ['Control'] });
          await row(lp, join(local, 'one.txt')).click({ modifiers: ['Control'] });
          await page.keyboard.press('F5');
          await row(remotePane(page), `${rig.dir}/pkg`).waitFor({ timeout: WAIT });
          await row(remotePane(page), `${rig.dir}/one.txt`).waitFor({ timeout: WAIT });
          await waitFile(join(rig.dir, 'pkg', 'b.txt'), 'b\n');
          await page.locator('.toast.success', { hasText: 'Uploaded to the server: 2 items' }).waitFor({ timeout: WAIT });
          await page.locator('.transfers .transfer').first().waitFor({ state: 'detached' });

          writeFileSync(join(local, 'one.txt'), 'second\n');
          await row(lp, join(local, 'one.txt')).click();
          await page.keyboard.press('F5');
          const ask = overwriteDialog(page, 'one.txt');
          await ask.waitFor({ timeout: WAIT });
          assert.deepEqual(await dialogButtons(ask), ['Cancel', 'Replace', 'Skip']);
          await ask.getByRole('button', { name: 'Replace', exact: true }).click();
          await waitFile(join(rig.dir, 'one.txt'), 'second\n');
          await page.locator('.toast.success', { hasText: 'Uploaded to the server: 1 item' }).waitFor({ timeout: WAIT });
        } finally {
          rig.cleanup();
        }
      });
    },
  },
  {
    name: 'transfers: a large file waits behind a folder, shows its bytes, and its cancel leaves no toast and no file',
    async run({ page, devhost }) {
      await withFolder('kelvo-e2e-big-', async (local) => {
        mkdirSync(join(local, 'dirx'));
        writeFileSync(join(local, 'dirx', 'small.txt'), 'x\n');
        // Sparse: the copy takes long enough to be cancelled midway.
        writeFileSync(join(local, 'big.bin'), '');
        truncateSync(join(local, 'big.bin'), 8 * 1024 ** 3);
        const rig = await managerRig(page, devhost, local, 'xfer-big', ['dirx']);
        try {
          const lp = localPane(page);
          await row(lp, join(local, 'big.bin')).click({ modifiers: ['Control'] });
          await row(lp, join(local, 'dirx')).click({ modifiers: ['Control'] });
          await page.keyboard.press('F5');
          // The folder asks first and holds the whole limit meanwhile.
          const ask = overwriteDialog(page, 'dirx');
          await ask.waitFor({ timeout: WAIT });
          assert.deepEqual(await dialogButtons(ask), ['Cancel', 'Skip all', 'Replace all', 'Replace', 'Skip']);
          assert.equal(await transferRow(page, 'big.bin').locator('.transfer-size').textContent(), 'waiting');
          await ask.getByRole('button', { name: 'Skip', exact: true }).click();

          const big = transferRow(page, 'big.bin');
          await page.waitForFunction(
            () => {
              const size = [...document.querySelectorAll('.transfers .transfer')]
                .find((r) => r.textContent.includes('big.bin'))
                ?.querySelector('.transfer-size')?.textContent;
              return !!size && /^[1-9][\d.]* [KMG]?B \/ 8\.0 GB$/.test(size);
            },
            null,
            { timeout: WAIT },
          );
          const before = await toasts(page);
          await big.getByRole('button', { name: 'Cancel transfer' }).click();
          await big.waitFor({ state: 'detached', timeout: WAIT });
          assert.deepEqual(await toasts(page), before, 'a cancelled transfer says nothing');
          assert.equal(existsSync(join(rig.dir, 'big.bin')), false, 'the cancelled upload left its file');
        } finally {
          rig.cleanup();
        }
      });
    },
  },
  {
    name: 'transfers: files dropped on a folder row of the remote pane go into that folder',
    async run({ page, devhost }) {
      await withFolder('kelvo-e2e-pane-', async (local) => {
        const file = join(local, 'dropped.txt');
        writeFileSync(file, 'dropped on a folder\n');
        const rig = await managerRig(page, devhost, local, 'xfer-pane', ['inbox']);
        try {
          const inbox = row(remotePane(page), `${rig.dir}/inbox`);
          await inbox.waitFor({ timeout: WAIT });
          await dropFiles(page, [file], await centreOf(inbox));
          await waitFile(join(rig.dir, 'inbox', 'dropped.txt'), 'dropped on a folder\n');
          assert.equal(existsSync(join(rig.dir, 'dropped.txt')), false, 'the upload went to the pane folder');
        } finally {
          rig.cleanup();
        }
      });
    },
  },
  {
    name: 'transfers: a drop on an SSH tab after cd /tmp opens the file manager there and uploads to /tmp',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      await withFolder('kelvo-e2e-up-', async (dir) => {
        const name = `drop-${randomBytes(4).toString('hex')}.txt`;
        writeFileSync(join(dir, name), 'dropped on a terminal\n');
        const { tabId } = await connectedTab(page, sshd, 'drop');
        await typeLine(page, tabId, 'cd /tmp && echo in-tmp');
        await waitScreen(page, tabId, /^in-tmp$/m);
        try {
          await dropFiles(page, [join(dir, name)], await centreOf(terminalArea(page, tabId)));
          await page.getByTestId('file-manager').waitFor({ timeout: WAIT });
          await page.waitForFunction(
            () => document.querySelector('.fm-pane[data-side="remote"] .path-bar input')?.value === '/tmp',
            null,
            {
              timeout: WAIT,
            },
          );
          await needTransfers(page);
          await waitFile(join('/tmp', name), 'dropped on a terminal\n');
          await row(remotePane(page), `/tmp/${name}`).waitFor({ timeout: WAIT });
        } finally {
          rmSync(join('/tmp', name), { force: true });
        }
      });
    },
  },
];
