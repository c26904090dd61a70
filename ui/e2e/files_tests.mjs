// End-to-end cases of the file manager and the file editor: the built
// front-end in Chromium, the real back end through a devhost of their own (its
// HOME and XDG_DATA_HOME in a temporary folder, so local deletes land in that
// folder's own trash, and a recorder as the system opener), and the harness
// sshd on loopback with files made in a folder per case.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevhost } from './harness.mjs';
import { openWith } from './shell_tests.mjs';
import { connectedTab, needSshd, tabState, typeLine } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark', tips: false, autoReconnect: false };
const WAIT = 15_000;

// A devhost whose home and data folders are throwaway ones.
async function ownDevhost() {
  const root = mkdtempSync(join(tmpdir(), 'kelvo-e2e-files-'));
  const home = join(root, 'home');
  const xdg = join(root, 'xdg');
  mkdirSync(home, { recursive: true });
  mkdirSync(xdg, { recursive: true });
  const opened = join(root, 'opened.log');
  const opener = join(root, 'opener.sh');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`);
  chmodSync(opener, 0o755);
  const devhost = await startDevhost({ env: { HOME: home, XDG_DATA_HOME: xdg }, args: ['--opener', opener] });
  return {
    devhost,
    home,
    xdg,
    async stop() {
      await devhost.stop();
      rmSync(root, { recursive: true, force: true });
    },
  };
}

const call = (page, method, ...args) =>
  page.evaluate(([m, a]) => window.__KELVO_TEST__.api[m](...a), [method, args]);

const live = (page, tabId) => page.evaluate((id) => window.__KELVO_TEST__.terminal.sessionOf(id).liveSessionId, tabId);

// A folder of its own in the server user's home, with the given files.
async function testFolder(page, tabId, files) {
  const id = await live(page, tabId);
  const home = await call(page, 'sftpHome', id);
  const name = `kelvo-e2e-${randomBytes(4).toString('hex')}`;
  await call(page, 'sftpMkdir', id, home, name);
  const dir = `${home.replace(/\/$/, '')}/${name}`;
  for (const [file, content, crlf = false] of files) await call(page, 'sftpWriteText', id, `${dir}/${file}`, content, crlf, null);
  return { id, dir };
}

// Until the shell has changed into `dir`, as the terminal reports it.
async function waitCwd(page, tabId, dir) {
  const deadline = Date.now() + WAIT;
  let seen = null;
  while (Date.now() < deadline) {
    seen = await page.evaluate((id) => window.__KELVO_TEST__.terminal.sessionOf(id).workingDirectory(), tabId);
    if (seen === dir) return;
    await page.waitForTimeout(100);
  }
  throw new Error(`the terminal never reported ${dir} as its folder; it reported ${seen}`);
}

const remotePane = (page) => page.locator('.fm-pane[data-side="remote"]');
const localPane = (page) => page.locator('.fm-pane[data-side="local"]');
const row = (pane, path) => pane.locator(`.file-row[data-path="${path}"]`);
const dialog = (page) => page.getByRole('dialog');

async function openManager(page, tabId, dir) {
  await page.evaluate((id) => window.__KELVO_TEST__.terminal.sessionOf(id).focus(), tabId);
  await page.keyboard.press('Control+Shift+E');
  await page.getByTestId('file-manager').waitFor({ timeout: WAIT });
  if (dir) await page.waitForFunction((d) => document.querySelector('.fm-pane[data-side="remote"] .path-bar input')?.value === d, dir, { timeout: WAIT });
}

// Types at the end of the editor's text.
async function typeInEditor(page, text) {
  await page.locator('.cm-content').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text);
}

async function waitEditorText(page, wanted) {
  await page.waitForFunction(
    (w) => {
      const lines = [...document.querySelectorAll('.cm-content .cm-line')].map((l) => l.textContent);
      return lines.join('\n') === w;
    },
    wanted,
    { timeout: WAIT },
  );
}

export const tests = [
  {
    name: 'files: the remote pane opens at the terminal folder; new folder, rename, bad names, a file typed into the path bar',
    async run({ page }) {
      const sshd = await needSshd();
      const own = await ownDevhost();
      try {
        await openWith(page, own.devhost, DONE);
        const { tabId } = await connectedTab(page, sshd, 'files-a');
        const { dir } = await testFolder(page, tabId, [['notes.txt', 'hello\n'], ['b.txt', 'b\n']]);
        await typeLine(page, tabId, `cd ${dir}`);
        await waitCwd(page, tabId, dir);
        await openManager(page, tabId, dir);
        const remote = remotePane(page);
        await row(remote, `${dir}/notes.txt`).waitFor({ timeout: WAIT });

        // F7 makes a folder.
        await page.keyboard.press('F7');
        await dialog(page).filter({ hasText: 'Folder name' }).waitFor();
        await page.keyboard.type('docs');
        await page.keyboard.press('Enter');
        await row(remote, `${dir}/docs`).waitFor({ timeout: WAIT });
        await dialog(page).waitFor({ state: 'detached' });

        // F2 on notes.txt selects the name without the extension.
        await row(remote, `${dir}/notes.txt`).click();
        await page.keyboard.press('F2');
        const rename = dialog(page).filter({ hasText: 'New name' });
        await rename.waitFor();
        const input = rename.locator('input');
        const selected = await input.evaluate((el) => el.value.slice(el.selectionStart, el.selectionEnd));
        assert.equal(selected, 'notes');
        await page.keyboard.type('notes-2');
        assert.equal(await input.inputValue(), 'notes-2.txt');
        await page.keyboard.press('Enter');
        await row(remote, `${dir}/notes-2.txt`).waitFor({ timeout: WAIT });
        assert.equal(await row(remote, `${dir}/notes.txt`).count(), 0);

        // Names of blanks or with "/" cannot be submitted; an existing name keeps the dialog open.
        await row(remote, `${dir}/notes-2.txt`).click();
        await page.keyboard.press('F2');
        await rename.waitFor();
        const submit = rename.getByRole('button', { name: 'Rename' });
        for (const bad of ['   ', 'a/b']) {
          await input.fill(bad);
          assert.equal(await submit.isDisabled(), true, `"${bad}" cannot be submitted`);
        }
        await input.fill('b.txt');
        await page.keyboard.press('Enter');
        await rename.getByText('Something with this name already exists: b.txt').waitFor({ timeout: WAIT });
        assert.equal(await rename.count(), 1);
        await page.keyboard.press('Escape');
        await rename.waitFor({ state: 'detached' });

        // A file typed into the path bar: the error line, and the rows stay.
        const bar = remote.locator('.path-bar input');
        await bar.fill('/etc/hosts');
        await bar.press('Enter');
        await remote.locator('.files-error', { hasText: '"/etc/hosts" is not a directory' }).waitFor({ timeout: WAIT });
        assert.equal(await row(remote, `${dir}/docs`).count(), 1);

        // Escape leaves for the terminal.
        await remote.locator('.fm-list').click({ position: { x: 5, y: 5 } });
        await page.keyboard.press('Escape');
        await page.getByTestId('file-manager').waitFor({ state: 'detached' });
        assert.equal((await tabState(page, tabId)).files, false);
        assert.equal((await tabState(page, tabId)).filesDir, dir);
      } finally {
        await own.stop();
      }
    },
  },
  {
    name: 'files: the editor saves to the server, handles a conflict both ways, keeps CR LF, and refuses what it cannot edit',
    async run({ page }) {
      const sshd = await needSshd();
      const own = await ownDevhost();
      try {
        await openWith(page, own.devhost, DONE);
        const { tabId } = await connectedTab(page, sshd, 'files-b');
        const big = 'x'.repeat(2_097_152);
        const { id, dir } = await testFolder(page, tabId, [['notes.txt', 'hello\n'], ['dos.txt', 'one\ntwo\n', true], ['exact.txt', big], ['big.txt', `${big}y`]]);
        await page.evaluate(([tab, d]) => window.__KELVO_TEST__.stores.useUi.getState().patchTab(tab, { filesDir: d }), [tabId, dir]);
        await page.evaluate(() => window.__KELVO_TEST__.stores.useSettings.getState().set({ filesFollowTerminal: false }));
        await openManager(page, tabId, dir);
        const remote = remotePane(page);

        // F4 opens the editor; typing and Ctrl+S reach the server.
        await row(remote, `${dir}/notes.txt`).click();
        await page.keyboard.press('F4');
        await page.getByTestId('file-editor').waitFor();
        await waitEditorText(page, 'hello\n');
        await typeInEditor(page, 'more');
        await page.getByText('Unsaved changes').waitFor();
        await page.keyboard.press('Control+s');
        await page.locator('.editor-status', { hasText: 'Saved' }).waitFor({ timeout: WAIT });
        assert.equal((await call(page, 'sftpReadText', id, `${dir}/notes.txt`)).content, 'hello\nmore');

        // Changed behind the editor: Ctrl+S asks; "Overwrite with mine" writes ours.
        await call(page, 'sftpWriteText', id, `${dir}/notes.txt`, 'theirs, longer\n', false, null);
        await typeInEditor(page, '!');
        await page.keyboard.press('Control+s');
        const conflict = dialog(page).filter({ hasText: 'The file changed on the server' });
        await conflict.waitFor({ timeout: WAIT });
        await conflict.getByRole('button', { name: 'Overwrite with mine' }).click();
        await conflict.waitFor({ state: 'detached', timeout: WAIT });
        assert.equal((await call(page, 'sftpReadText', id, `${dir}/notes.txt`)).content, 'hello\nmore!');

        // Again, and "Discard mine and reload" shows the server's text, clean.
        await call(page, 'sftpWriteText', id, `${dir}/notes.txt`, 'server wins\n', false, null);
        await typeInEditor(page, '?');
        await page.keyboard.press('Control+s');
        await conflict.waitFor({ timeout: WAIT });
        await conflict.getByRole('button', { name: 'Discard mine and reload' }).click();
        await waitEditorText(page, 'server wins\n');
        assert.equal((await tabState(page, tabId)).editorDirty, false);
        assert.equal(await page.getByText('Unsaved changes').count(), 0);

        // The close button returns to the manager.
        await page.locator('.editor-head').getByRole('button', { name: 'Close' }).click();
        await page.getByTestId('file-editor').waitFor({ state: 'detached' });
        await page.getByTestId('file-manager').waitFor();

        // A CR LF file shows CRLF and stays CR LF.
        await row(remote, `${dir}/dos.txt`).dblclick();
        await page.locator('.editor-head .chip', { hasText: 'CRLF' }).waitFor({ timeout: WAIT });
        await page.locator('.editor-foot', { hasText: 'CRLF' }).waitFor();
        await typeInEditor(page, 'three\n');
        await page.keyboard.press('Control+s');
        await page.locator('.editor-status', { hasText: 'Saved' }).waitFor({ timeout: WAIT });
        const dos = await call(page, 'sftpReadText', id, `${dir}/dos.txt`);
        assert.deepEqual([dos.content, dos.crlf], ['one\ntwo\nthree\n', true]);
        await page.locator('.editor-head').getByRole('button', { name: 'Close' }).click();
        await page.getByTestId('file-editor').waitFor({ state: 'detached' });

        // 2,097,152 bytes open; one more byte only toasts.
        await row(remote, `${dir}/big.txt`).dblclick();
        await page.getByText('This file is too large for the editor. Download it instead.').waitFor({ timeout: WAIT });
        assert.equal(await page.getByTestId('file-editor').count(), 0);
        await row(remote, `${dir}/exact.txt`).dblclick();
        await page.getByTestId('file-editor').waitFor();
        await page.locator('.editor-foot').waitFor({ timeout: WAIT });
        await page.locator('.editor-head').getByRole('button', { name: 'Close' }).click();
        await page.getByTestId('file-editor').waitFor({ state: 'detached' });

        // Escape in the manager goes back to the terminal.
        await page.keyboard.press('Escape');
        await page.getByTestId('file-manager').waitFor({ state: 'detached' });
      } finally {
        await own.stop();
      }
    },
  },
  {
    name: 'files: F8 deletes a remote folder with content and moves a local file to the trash; a closed session shows the offline pane',
    async run({ page }) {
      const sshd = await needSshd();
      const own = await ownDevhost();
      try {
        await openWith(page, own.devhost, DONE);
        const local = join(own.home, 'work');
        mkdirSync(local, { recursive: true });
        writeFileSync(join(local, 'old.log'), 'log\n');
        await page.evaluate((d) => window.__KELVO_TEST__.stores.useSettings.getState().set({ localDir: d, filesFollowTerminal: false }), local);
        const { tabId } = await connectedTab(page, sshd, 'files-c');
        const { id, dir } = await testFolder(page, tabId, [['keep.txt', 'k\n']]);
        await call(page, 'sftpMkdir', id, dir, 'full');
        await call(page, 'sftpWriteText', id, `${dir}/full/inner.txt`, 'inside\n', false, null);
        await page.evaluate(([tab, d]) => window.__KELVO_TEST__.stores.useUi.getState().patchTab(tab, { filesDir: d }), [tabId, dir]);
        await openManager(page, tabId, dir);
        const remote = remotePane(page);

        await row(remote, `${dir}/full`).click();
        await page.keyboard.press('F8');
        const confirm = dialog(page).filter({ hasText: 'with everything inside folders' });
        await confirm.waitFor();
        await page.keyboard.press('Enter');
        await page.getByText('Deleted', { exact: true }).waitFor({ timeout: WAIT });
        await row(remote, `${dir}/full`).waitFor({ state: 'detached', timeout: WAIT });
        const left = await call(page, 'sftpList', id, dir);
        assert.deepEqual(left.map((e) => e.name), ['keep.txt']);

        // The local side: the file goes to this machine's trash.
        const localRow = row(localPane(page), join(local, 'old.log'));
        await localRow.click();
        await page.keyboard.press('F8');
        await dialog(page).filter({ hasText: 'moved to the trash on this computer' }).waitFor();
        await page.keyboard.press('Enter');
        await page.getByText('Moved to the trash', { exact: true }).waitFor({ timeout: WAIT });
        await localRow.waitFor({ state: 'detached', timeout: WAIT });
        const trash = join(own.xdg, 'Trash', 'files');
        assert.ok(existsSync(trash) && readdirSync(trash).includes('old.log'), `old.log in ${trash}`);

        // A closed session: the offline text, and F8 does nothing.
        await row(remote, `${dir}/keep.txt`).click();
        await page.evaluate((sid) => window.__KELVO_TEST__.api.sessionClose(sid), id);
        await page.waitForFunction((tab) => window.__KELVO_TEST__.stores.useUi.getState().tabs.find((t) => t.id === tab)?.status === 'closed', tabId, {
          timeout: WAIT,
        });
        await remote.getByText('Not connected. Files are available while the session is connected.').waitFor({ timeout: WAIT });
        await remote.click({ position: { x: 40, y: 10 } });
        await page.keyboard.press('F8');
        assert.equal(await dialog(page).count(), 0, 'F8 opens nothing while offline');
      } finally {
        await own.stop();
      }
    },
  },
];
