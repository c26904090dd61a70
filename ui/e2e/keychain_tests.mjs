// End-to-end cases of the keychain and known-hosts pages: the built front-end in
// Chromium and the real back end through kelvo-devhost; keys are made by
// ssh-keygen, and the known host is the harness sshd's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWith } from './shell_tests.mjs';
import { needSshd, openTab, saveHost, trustServer } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };
const WAIT = 15_000;

async function showView(page, view, testId) {
  await page.evaluate((v) => window.__KELVO_TEST__.stores.useUi.getState().goHome(v), view);
  await page.getByTestId(testId).waitFor({ timeout: WAIT });
}

const devhostClipboard = (page) =>
  page.evaluate(() => window.__KELVO_TEST__.invoke('plugin:clipboard-manager|read_text'));

function encryptedKey(passphrase) {
  const dir = mkdtempSync(join(tmpdir(), 'kelvo-e2e-key-'));
  try {
    const path = join(dir, 'id_ed25519');
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', passphrase, '-C', '', '-f', path], { timeout: 10_000 });
    return readFileSync(path, 'utf8');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export const tests = [
  {
    name: 'keychain: a generated key is listed and its public line with the label lands on the clipboard',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      await showView(page, 'keychain', 'keychain-page');
      const keychain = page.getByTestId('keychain-page');
      await keychain.getByRole('button', { name: 'Generate key' }).click();
      const dialog = page.getByRole('dialog').filter({ hasText: 'Generate a key' });
      assert.equal(await dialog.getByRole('button', { name: 'Generate', exact: true }).isDisabled(), true, 'no name yet');
      await dialog.getByLabel('Name').fill('e2e-laptop');
      await dialog.getByRole('button', { name: 'Generate', exact: true }).click();
      await dialog.waitFor({ state: 'detached', timeout: WAIT });
      const row = keychain.getByTestId('key-row').filter({ hasText: 'e2e-laptop' });
      await row.getByText('Generated here').waitFor({ timeout: WAIT });
      await row.getByText('Not used by any host').waitFor();

      await row.getByRole('button', { name: 'Copy public key' }).click();
      await row.getByRole('button', { name: 'Copied' }).waitFor({ timeout: WAIT });
      const copied = await devhostClipboard(page);
      assert.match(copied, /^ssh-ed25519 [A-Za-z0-9+/=]+ e2e-laptop$/);
      const key = (await page.evaluate(() => window.__KELVO_TEST__.stores.useVault.getState().snapshot.keys)).find(
        (k) => k.label === 'e2e-laptop',
      );
      assert.ok(copied.startsWith(key.public_key), 'the public line is the key\'s own');
    },
  },
  {
    name: 'keychain: an encrypted key asks for its passphrase, says when it is wrong, then imports protected',
    async run({ page, devhost }) {
      const text = encryptedKey('right-one');
      await openWith(page, devhost, DONE);
      await showView(page, 'keychain', 'keychain-page');
      const keychain = page.getByTestId('keychain-page');
      await keychain.getByRole('button', { name: 'Import key' }).click();
      const dialog = page.getByRole('dialog').filter({ hasText: 'Import a key' });
      await dialog.getByLabel('Name').fill('e2e-locked');
      await dialog.getByLabel('Private key').fill(text);
      await dialog.getByRole('button', { name: 'Import', exact: true }).click();

      const passphrase = dialog.getByRole('textbox', { name: 'Passphrase' });
      await passphrase.waitFor({ timeout: WAIT });
      assert.equal(await dialog.getByRole('alert').count(), 0, 'no error on the first try');
      await passphrase.fill('wrong-one');
      await dialog.getByRole('button', { name: 'Import', exact: true }).click();
      await dialog.getByRole('alert').filter({ hasText: 'The passphrase is wrong. Try again.' }).waitFor({ timeout: WAIT });

      // Editing the key text hides the passphrase again.
      await dialog.getByLabel('Private key').fill(`${text}\n`);
      await passphrase.waitFor({ state: 'detached', timeout: WAIT });
      await dialog.getByRole('button', { name: 'Import', exact: true }).click();
      await passphrase.waitFor({ timeout: WAIT });
      assert.equal(await passphrase.inputValue(), '', 'the hidden passphrase was not kept');
      await passphrase.fill('right-one');
      await dialog.getByRole('button', { name: 'Import', exact: true }).click();
      await dialog.waitFor({ state: 'detached', timeout: WAIT });
      const row = keychain.getByTestId('key-row').filter({ hasText: 'e2e-locked' });
      await row.getByText('Passphrase-protected').waitFor({ timeout: WAIT });
      await row.getByText('Imported').waitFor();
    },
  },
  {
    name: 'known hosts: a forgotten server key is asked about again on the next connection',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      const hostId = await saveHost(page, { label: 'known-e2e', port: sshd.port, username: sshd.password_user, password: sshd.password });
      await trustServer(page, hostId);
      await showView(page, 'known_hosts', 'known-hosts-page');
      const known = page.getByTestId('known-hosts-page');
      const row = known.getByTestId('known-host').filter({ hasText: `127.0.0.1:${sshd.port}` });
      await row.waitFor({ timeout: WAIT });
      await row.getByRole('button', { name: 'Forget' }).click();
      const confirm = page.getByRole('dialog').filter({ hasText: 'Forget this host key?' });
      await confirm.getByText(`The next connection to 127.0.0.1:${sshd.port} will ask`).waitFor({ timeout: WAIT });
      await confirm.getByRole('button', { name: 'Forget' }).click();
      await row.waitFor({ state: 'detached', timeout: WAIT });

      await openTab(page, hostId, 'known-e2e');
      await page.getByRole('dialog').filter({ hasText: 'New server' }).waitFor({ timeout: WAIT });
    },
  },
];
