// End-to-end cases of the keychain and known-hosts pages: the built front-end in
// Chromium and the real back end through kelvo-devhost; keys are made by
// ssh-keygen, and the known host is the harness sshd's.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { openWith } from './shell_tests.mjs';
import { needSshd, openTab, saveHost, trustServer, typeLine, waitScreen, waitStatus } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };
const WAIT = 15_000;

async function showView(page, view, testId) {
  await page.evaluate((v) => window.__KELVO_TEST__.stores.useUi.getState().goHome(v), view);
  await page.getByTestId(testId).waitFor({ timeout: WAIT });
}

const devhostClipboard = (page) => page.evaluate(() => window.__KELVO_TEST__.invoke('plugin:clipboard-manager|read_text'));

export function encryptedKey(passphrase) {
  const dir = mkdtempSync(join(tmpdir(), 'kelvo-e2e-key-'));
  try {
    const path = join(dir, 'id_ed25519');
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', passphrase, '-C', '', '-f', path], { timeout: 10_000 });
    return readFileSync(path, 'utf8');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The password user's home is shared with the C++ tests that install keys:
// they take turns on one lock file, and each leaves ~/.ssh removed.
async function passwordHome(user) {
  const line = readFileSync('/etc/passwd', 'utf8')
    .split('\n')
    .find((l) => l.startsWith(`${user}:`));
  assert.ok(line, `no passwd entry for ${user}`);
  const home = line.split(':')[5];
  const holder = spawn('flock', ['/tmp/kelvo-password-user-home.lock', 'sh', '-c', 'echo locked; read done'], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  await new Promise((resolveLock, rejectLock) => {
    const timer = setTimeout(() => rejectLock(new Error('the password home lock was not free within 40 s')), 40_000);
    holder.stdout.on('data', (chunk) => {
      if (String(chunk).includes('locked')) {
        clearTimeout(timer);
        resolveLock();
      }
    });
    holder.once('exit', (code) => {
      clearTimeout(timer);
      rejectLock(new Error(`flock ended early (${code})`));
    });
  });
  rmSync(join(home, '.ssh'), { recursive: true, force: true });
  return {
    home,
    release() {
      rmSync(join(home, '.ssh'), { recursive: true, force: true });
      holder.stdin.end();
    },
  };
}

export const tests = [
  {
    name: 'keychain: the sync chip says where a key lives, the facts come before sync, and host cards mark their key',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      const cloud = await page.evaluate(async () => {
        const { api, stores } = window.__KELVO_TEST__;
        const key = await api.keyGenerate('ed25519', 'e2e-sync');
        const identity = await api.identitySave({
          id: null,
          label: 'e2e-team',
          username: 'team',
          password: { action: 'clear' },
          key_id: key.id,
        });
        const auth = { kind: 'inline', username: 'root', password: { action: 'clear' }, key_id: key.id };
        await api.hostSave({ label: 'e2e-marked', address: 'marked.example', port: 22, tags: [], auth });
        await api.hostSave({
          label: 'e2e-via',
          address: 'via.example',
          port: 22,
          tags: [],
          auth: { kind: 'identity', identity_id: identity.id },
        });
        await api.hostSave({
          label: 'e2e-keyless',
          address: 'keyless.example',
          port: 22,
          tags: [],
          auth: { ...auth, key_id: null },
        });
        await stores.useVault.getState().refresh();
        return stores.useVault.getState().snapshot.cloud;
      });
      await showView(page, 'keychain', 'keychain-page');
      const row = page.getByTestId('key-row').filter({ hasText: 'e2e-sync' });
      const chip = row.getByTestId('key-sync');
      await chip.filter({ hasText: 'This device only' }).waitFor({ timeout: WAIT });
      assert.equal(await chip.getAttribute('title'), 'This key never leaves this device. Click to sync it to your other devices');
      await chip.click();

      const facts = page.getByRole('dialog').filter({ hasText: 'Sync the key “e2e-sync”?' });
      await facts.waitFor({ timeout: WAIT });
      assert.equal(await facts.locator('.fact').count(), 4);
      assert.deepEqual(await facts.locator('.fact.warn').allTextContents(), [
        'The key has no passphrase of its own, so your master password is the only thing that protects it.',
      ]);
      assert.equal(await facts.getByRole('button', { name: 'Cancel' }).evaluate((b) => b === document.activeElement), true);
      assert.equal(await facts.getByText('You are not signed in').count(), cloud === null ? 1 : 0);
      await facts.getByRole('button', { name: 'Sync this key' }).click();
      await facts.waitFor({ state: 'detached', timeout: WAIT });
      const on = cloud && !cloud.revoked ? 'In the cloud' : 'Sync on';
      await row.locator('.chip.ok', { hasText: on }).waitFor({ timeout: WAIT });

      await chip.click();
      const stop = page.getByRole('dialog').filter({ hasText: 'Stop syncing the key “e2e-sync”?' });
      await stop.getByRole('button', { name: 'Stop syncing' }).click();
      await chip.filter({ hasText: 'This device only' }).waitFor({ timeout: WAIT });
      assert.equal(await chip.getAttribute('class'), 'chip');

      await showView(page, 'hosts', 'hosts-page');
      const mark = (label) => page.getByTestId('host-card').filter({ hasText: label }).getByTestId('host-key-mark');
      await mark('e2e-marked').filter({ hasText: 'e2e-sync' }).waitFor({ timeout: WAIT });
      assert.equal(await mark('e2e-marked').getAttribute('title'), 'Signs in with the key «e2e-sync»');
      assert.equal(
        await mark('e2e-via').getAttribute('title'),
        'Signs in with the key «e2e-sync», through the identity «e2e-team»',
      );
      assert.equal(await mark('e2e-keyless').count(), 0);
    },
  },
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
      assert.ok(copied.startsWith(key.public_key), "the public line is the key's own");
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
      const hostId = await saveHost(page, {
        label: 'known-e2e',
        port: sshd.port,
        username: sshd.password_user,
        password: sshd.password,
      });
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
  {
    name: 'key installation: the host key question, then added, confirmed and assigned; the host then signs in by key',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      const lock = await passwordHome(sshd.password_user);
      try {
        await openWith(page, devhost, DONE);
        const hostId = await saveHost(page, {
          label: 'install-e2e',
          port: sshd.port,
          username: sshd.password_user,
          password: sshd.password,
        });
        await page.evaluate((port) => window.__KELVO_TEST__.api.knownHostForget('127.0.0.1', port), sshd.port);
        const key = await page.evaluate(async () => {
          const { api, stores } = window.__KELVO_TEST__;
          const made = await api.keyGenerate('ed25519', 'e2e-install');
          await stores.useVault.getState().refresh();
          return made;
        });
        await showView(page, 'keychain', 'keychain-page');
        const row = page.getByTestId('key-row').filter({ hasText: 'e2e-install' });
        await row.getByRole('button', { name: 'Install on servers' }).click();
        const dialog = page.getByRole('dialog').filter({ hasText: 'Install “e2e-install” on servers' });
        await dialog.waitFor({ timeout: WAIT });
        const start = dialog.getByRole('button', { name: /^Install on \d+ host/ });
        assert.equal(await start.isDisabled(), true, 'nothing ticked yet');
        await dialog.getByLabel('Search hosts').fill('install-e2e');
        await dialog.getByRole('checkbox', { name: /install-e2e/ }).check();
        await dialog.getByRole('button', { name: 'Install on 1 host' }).click();

        // The installation's own connection asks about the forgotten server key.
        const question = page.getByRole('dialog').filter({ hasText: 'New server' });
        await question.waitFor({ timeout: WAIT });
        await question.getByRole('button', { name: 'Trust and connect' }).click();
        const done = dialog.getByTestId('install-row').filter({
          hasText: 'Key added; sign-in with the key confirmed; the host now uses this key',
        });
        await done.waitFor({ timeout: 30_000 });
        assert.match(await done.getAttribute('class'), /\bok\b/);
        await dialog.getByRole('button', { name: 'Done' }).click();
        await dialog.waitFor({ state: 'detached', timeout: WAIT });
        const authorized = readFileSync(join(lock.home, '.ssh', 'authorized_keys'), 'utf8');
        assert.ok(authorized.includes(`${key.public_key} kelvo-e2e-install`), authorized);

        // Without its password the host now signs in with the key alone.
        await page.evaluate(
          async ([id, keyId]) => {
            const { api, stores } = window.__KELVO_TEST__;
            const host = stores.useVault.getState().snapshot.hosts.find((h) => h.id === id);
            if (host.auth.kind !== 'inline' || host.auth.key_id !== keyId)
              throw new Error(`not assigned: ${JSON.stringify(host.auth)}`);
            await api.hostSave({
              id,
              label: host.label,
              address: host.address,
              port: host.port,
              group_id: host.group_id,
              tags: host.tags,
              auth: { kind: 'inline', username: host.auth.username, password: { action: 'clear' }, key_id: keyId },
            });
            await stores.useVault.getState().refresh();
          },
          [hostId, key.id],
        );
        const tabId = await openTab(page, hostId, 'install-e2e');
        await waitStatus(page, tabId, 'connected', 30_000);
        await waitScreen(page, tabId, /\$ *$/m);
        await typeLine(page, tabId, 'echo by-key-$((6*7))');
        await waitScreen(page, tabId, /by-key-42/);
      } finally {
        lock.release();
      }
    },
  },
];
