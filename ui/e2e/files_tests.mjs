// End-to-end cases of the file manager and the file editor: the built
// front-end in Chromium, the real back end through a devhost of their own (its
// HOME and XDG_DATA_HOME in a temporary folder, so local deletes land in that
// folder's own trash, and a recorder as the system opener), and the harness
// sshd on loopback with files made in a folder per case.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

const call = (page, method, ...args) => page.evaluate(([m, a]) => window.__KELVO_TEST__.api[m](...a), [method, args]);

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
  if (!dir) return;
  await page
    .waitForFunction((d) => document.querySelector('.fm-pane[data-side="remote"] .path-bar input')?.value === d, dir, {
      timeout: WAIT,
    })
    .catch(async () => {
      const shown = await page.locator('.fm-pane[data-side="remote"] .path-bar input').inputValue();
      throw new Error(`the remote pane never showed ${dir}; its path bar holds "${shown}"`);
    });
}

// The row of an exact path, once it is shown. Attribute selectors cannot name
// NUL, which paths of names that are not UTF-8 hold, so rows are found by their data.
async function exactRow(pane, path) {
  const rows = pane.locator('.file-row[data-path]');
  const deadline = Date.now() + WAIT;
  let paths = [];
  while (Date.now() < deadline) {
    paths = await rows.evaluateAll((els) => els.map((el) => el.dataset.path));
    const at = paths.indexOf(path);
    if (at >= 0) return rows.nth(at);
    await pane.page().waitForTimeout(100);
  }
  throw new Error(`no row ${JSON.stringify(path)} among ${JSON.stringify(paths)}`);
}

async function waitGone(pane, path) {
  const deadline = Date.now() + WAIT;
  while (Date.now() < deadline) {
    const paths = await pane.locator('.file-row[data-path]').evaluateAll((els) => els.map((el) => el.dataset.path));
    if (!paths.includes(path)) return;
    await pane.page().waitForTimeout(100);
  }
  throw new Error(`the row ${JSON.stringify(path)} stayed`);
}

// A path of this machine whose last name ends in the given bytes.
const bytesPath = (text, ...bytes) => Buffer.concat([Buffer.from(text), Buffer.from(bytes)]);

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
        const { dir } = await testFolder(page, tabId, [
          ['notes.txt', 'hello\n'],
          ['b.txt', 'b\n'],
        ]);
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
        const { id, dir } = await testFolder(page, tabId, [
          ['notes.txt', 'hello\n'],
          ['dos.txt', 'one\ntwo\n', true],
          ['exact.txt', big],
          ['big.txt', `${big}y`],
        ]);
        await page.evaluate(
          ([tab, d]) => window.__KELVO_TEST__.stores.useUi.getState().patchTab(tab, { filesDir: d }),
          [tabId, dir],
        );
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

        // A UTF-16 file is no text for the editor: the note with Retry. The
        // server runs on this machine, so the file is written straight to its disk.
        const utf16 = `${dir}/wide.txt`;
        writeFileSync(utf16, Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('wide text\n', 'utf16le')]));
        chmodSync(utf16, 0o644);
        await remote.getByRole('button', { name: 'Refresh' }).click();
        await row(remote, utf16).dblclick();
        const editor = page.getByTestId('file-editor');
        await editor.getByText('This is not a text file').waitFor({ timeout: WAIT });
        await editor.getByRole('button', { name: 'Retry' }).waitFor();
        await editor.locator('.editor-load-error').getByRole('button', { name: 'Close' }).click();
        await editor.waitFor({ state: 'detached' });

        // Escape in the manager goes back to the terminal.
        await page.keyboard.press('Escape');
        await page.getByTestId('file-manager').waitFor({ state: 'detached' });
      } finally {
        await own.stop();
      }
    },
  },
  {
    name: 'files: items whose names are not UTF-8 are opened, renamed, downloaded, deleted and trashed one by one',
    async run({ page }) {
      const sshd = await needSshd();
      const own = await ownDevhost();
      try {
        await openWith(page, own.devhost, DONE);
        const local = join(own.home, 'bytes');
        mkdirSync(local, { recursive: true });
        writeFileSync(bytesPath(`${local}/b`, 0xff), 'mine\n');
        writeFileSync(join(local, 'b\uFFFD'), 'plain\n');
        const { tabId } = await connectedTab(page, sshd, 'files-bytes');
        await page.evaluate(
          (d) => window.__KELVO_TEST__.stores.useSettings.getState().set({ localDir: d, filesFollowTerminal: false }),
          local,
        );
        const { dir } = await testFolder(page, tabId, [['a\uFFFD', 'fffd\n']]);
        // Three names that read alike, and a folder: the server runs on this machine.
        writeFileSync(bytesPath(`${dir}/a`, 0xff), 'ff\n');
        writeFileSync(bytesPath(`${dir}/a`, 0xfe), 'fe\n');
        mkdirSync(bytesPath(`${dir}/s`, 0xff));
        writeFileSync(Buffer.concat([bytesPath(`${dir}/s`, 0xff), Buffer.from('/in')]), 'in\n');
        await page.evaluate(
          ([tab, d]) => window.__KELVO_TEST__.stores.useUi.getState().patchTab(tab, { filesDir: d }),
          [tabId, dir],
        );
        await openManager(page, tabId, dir);
        const remote = remotePane(page);
        const ff = `${dir}/a\u0000ff`;
        const fe = `${dir}/a\u0000fe`;
        await exactRow(remote, fe);
        await exactRow(remote, `${dir}/a\uFFFD`);

        // F4 opens the file itself; the editor names it readably.
        await (await exactRow(remote, ff)).click();
        await page.keyboard.press('F4');
        await page.getByTestId('file-editor').waitFor();
        await waitEditorText(page, 'ff\n');
        assert.equal(await page.locator('.editor-path').textContent(), `${dir}/a\uFFFD`);
        await page.locator('.editor-head').getByRole('button', { name: 'Close' }).click();
        await page.getByTestId('file-editor').waitFor({ state: 'detached' });

        // F2 renames that one file and no other.
        await (await exactRow(remote, fe)).click();
        await page.keyboard.press('F2');
        const rename = dialog(page).filter({ hasText: 'New name' });
        await rename.waitFor();
        await rename.locator('input').fill('fe.txt');
        await page.keyboard.press('Enter');
        await exactRow(remote, `${dir}/fe.txt`);
        assert.equal(readFileSync(`${dir}/fe.txt`, 'utf8'), 'fe\n');
        assert.equal(existsSync(bytesPath(`${dir}/a`, 0xfe)), false);

        // F5 brings it here under its own bytes.
        await (await exactRow(remote, ff)).click();
        await page.keyboard.press('F5');
        await exactRow(localPane(page), `${local}/a\u0000ff`);
        assert.equal(readFileSync(bytesPath(`${local}/a`, 0xff), 'utf8'), 'ff\n');

        // F8 deletes it on the server; its look-alike stays.
        await (await exactRow(remote, ff)).click();
        await page.keyboard.press('F8');
        await dialog(page).filter({ hasText: 'a\uFFFD' }).waitFor();
        await page.keyboard.press('Enter');
        await waitGone(remote, ff);
        assert.equal(existsSync(bytesPath(`${dir}/a`, 0xff)), false);
        assert.equal(readFileSync(`${dir}/a\uFFFD`, 'utf8'), 'fffd\n');

        // A folder of such a name opens; the path bar shows it readably.
        await (await exactRow(remote, `${dir}/s\u0000ff`)).dblclick();
        await exactRow(remote, `${dir}/s\u0000ff/in`);
        assert.equal(await remote.locator('.path-bar input').inputValue(), `${dir}/s\uFFFD`);

        // Both marked local items go to the trash in one selection.
        const localSide = localPane(page);
        await (await exactRow(localSide, `${local}/b\u0000ff`)).click({ modifiers: ['Control'] });
        await (await exactRow(localSide, `${local}/a\u0000ff`)).click({ modifiers: ['Control'] });
        await page.keyboard.press('F8');
        await dialog(page).filter({ hasText: 'moved to the trash on this computer' }).waitFor();
        await page.keyboard.press('Enter');
        await page.getByText('Moved to the trash', { exact: true }).waitFor({ timeout: WAIT });
        await waitGone(localSide, `${local}/b\u0000ff`);
        const trashed = readdirSync(join(own.xdg, 'Trash', 'files'), { encoding: 'buffer' }).map((b) => b.toString('hex'));
        for (const name of [bytesPath('b', 0xff), bytesPath('a', 0xff)])
          assert.ok(trashed.includes(name.toString('hex')), `${name.toString('hex')} in the trash: ${trashed}`);
        assert.equal(readFileSync(join(local, 'b\uFFFD'), 'utf8'), 'plain\n');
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
        const { tabId } = await connectedTab(page, sshd, 'files-c');
        await page.evaluate(
          (d) => window.__KELVO_TEST__.stores.useSettings.getState().set({ localDir: d, filesFollowTerminal: false }),
          local,
        );
        const { id, dir } = await testFolder(page, tabId, [['keep.txt', 'k\n']]);
        await call(page, 'sftpMkdir', id, dir, 'full');
        await call(page, 'sftpWriteText', id, `${dir}/full/inner.txt`, 'inside\n', false, null);
        await page.evaluate(
          ([tab, d]) => window.__KELVO_TEST__.stores.useUi.getState().patchTab(tab, { filesDir: d }),
          [tabId, dir],
        );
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
        assert.deepEqual(
          left.map((e) => e.name),
          ['keep.txt'],
        );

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
        await page
          .waitForFunction(
            (tab) => window.__KELVO_TEST__.stores.useUi.getState().tabs.find((t) => t.id === tab)?.status === 'closed',
            tabId,
            {
              timeout: WAIT,
            },
          )
          .catch(async () => {
            throw new Error(`the tab never closed; it is ${(await tabState(page, tabId))?.status}`);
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
