// End-to-end cases of the vault as the front-end sees it: a first run that
// ends on the home view, the error screen for a vault that cannot be opened
// (replace and retry against the real back end), the app shortcuts and the
// theme tokens.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevhost } from './harness.mjs';
import { finishSetup, openWith } from './shell_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };

// A devhost of its own on `dataDir`, stopped whatever `body` does.
async function withDevhost(dataDir, body) {
  const devhost = await startDevhost({ dataDir });
  try {
    return await body(devhost);
  } finally {
    await devhost.stop();
  }
}

// A data folder that has been through one start, so its vault and key exist.
async function seededDataDir() {
  const dataDir = mkdtempSync(join(tmpdir(), 'kelvo-e2e-vault-'));
  try {
    await withDevhost(dataDir, async () => {});
    assert.ok(existsSync(join(dataDir, 'vault.bin')), 'a first start leaves vault.bin');
    assert.ok(existsSync(join(dataDir, 'master.key')), 'a first start leaves master.key');
  } catch (error) {
    rmSync(dataDir, { recursive: true, force: true });
    throw error;
  }
  return dataDir;
}

const vaultError = (page) => page.getByTestId('vault-error');
const homeView = (page) => page.locator('.home .sidebar');

async function expectErrorScreen(page, code, { replace }) {
  await vaultError(page).waitFor({ timeout: 10_000 });
  assert.equal(await vaultError(page).getAttribute('data-code'), code);
  assert.equal(await vaultError(page).getByRole('button', { name: 'Retry' }).count(), 1);
  assert.equal(await vaultError(page).getByRole('button', { name: 'Create a new vault…' }).count(), replace ? 1 : 0);
  assert.equal(await homeView(page).count(), 0);
}

const backEndVaultError = (page) => page.evaluate(async () => (await window.__KELVO_TEST__.api.appStatus())?.vault_error ?? null);

export const tests = [
  {
    name: 'a first run on an empty data folder ends on the home view with a working vault',
    async run({ page }) {
      const dataDir = mkdtempSync(join(tmpdir(), 'kelvo-e2e-vault-'));
      try {
        await withDevhost(dataDir, async (devhost) => {
          await openWith(page, devhost, null);
          const intro = page.getByTestId('intro');
          if (await intro.isVisible()) await page.keyboard.press('Space');
          await page.getByTestId('setup-wizard').waitFor({ timeout: 10_000 });
          await finishSetup(page);
          assert.equal(await vaultError(page).count(), 0);
          assert.equal(await backEndVaultError(page), null);
        });
        assert.ok(existsSync(join(dataDir, 'vault.bin')));
      } finally {
        rmSync(dataDir, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'a vault that fails to decrypt shows the error screen; replacing it after two confirmations starts afresh',
    async run({ page }) {
      const dataDir = await seededDataDir();
      try {
        const vaultPath = join(dataDir, 'vault.bin');
        const bytes = readFileSync(vaultPath);
        assert.ok(bytes.length > 7);
        bytes[bytes.length - 1] ^= 0x01;
        writeFileSync(vaultPath, bytes);
        await withDevhost(dataDir, async (devhost) => {
          await openWith(page, devhost, DONE);
          await expectErrorScreen(page, 'vault_decrypt', { replace: true });
          const screen = vaultError(page);

          // Cancelling either confirmation leaves the vault alone.
          await screen.getByRole('button', { name: 'Create a new vault…' }).click();
          await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
          await screen.getByRole('button', { name: 'Create a new vault…' }).click();
          await page.getByRole('dialog').getByRole('button', { name: 'Continue' }).click();
          await page.getByRole('dialog', { name: 'Delete the local vault?' }).waitFor();
          await page.getByRole('dialog').getByRole('button', { name: 'Cancel' }).click();
          assert.equal(await page.getByRole('dialog').count(), 0);
          assert.deepEqual(readFileSync(vaultPath), bytes);

          await screen.getByRole('button', { name: 'Create a new vault…' }).click();
          await page.getByRole('dialog').getByRole('button', { name: 'Continue' }).click();
          await page.getByRole('dialog').getByRole('button', { name: 'Delete and create a new one' }).click();
          // A fresh start: the sign-in is offered again where the cloud is.
          const welcome = page.getByRole('button', { name: 'Continue without an account' });
          await welcome.or(homeView(page)).first().waitFor({ timeout: 10_000 });
          if (await welcome.isVisible()) await welcome.click();
          await homeView(page).waitFor({ timeout: 10_000 });
          assert.equal(await vaultError(page).count(), 0);
          assert.equal(await backEndVaultError(page), null);
          const snapshot = await page.evaluate(() => window.__KELVO_TEST__.stores.useVault.getState().snapshot);
          assert.deepEqual(snapshot.hosts ?? [], []);
        });
        // The fresh vault is what the next start opens.
        await withDevhost(dataDir, async (devhost) => {
          await openWith(page, devhost, DONE);
          await homeView(page).waitFor({ timeout: 10_000 });
          assert.equal(await vaultError(page).count(), 0);
        });
      } finally {
        rmSync(dataDir, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'a missing key offers replace, and Retry opens the vault once the key is back; a malformed vault offers Retry only',
    async run({ page }) {
      const dataDir = await seededDataDir();
      try {
        const vaultPath = join(dataDir, 'vault.bin');
        const keyPath = join(dataDir, 'master.key');
        const key = readFileSync(keyPath);
        unlinkSync(keyPath);
        await withDevhost(dataDir, async (devhost) => {
          await openWith(page, devhost, DONE);
          await expectErrorScreen(page, 'vault_key_missing', { replace: true });
          await vaultError(page).getByText('put it into this folder and choose Retry').waitFor();
          // Retry while the key is still gone stays on the screen, ready again.
          const retry = vaultError(page).getByRole('button', { name: 'Retry' });
          await retry.click();
          await page.waitForFunction(() => !document.querySelector('[data-testid="vault-error"] button[disabled]'), null, {
            timeout: 10_000,
          });
          assert.equal(await vaultError(page).getAttribute('data-code'), 'vault_key_missing');
          // With the key put back, as the screen says, Retry opens the vault.
          writeFileSync(keyPath, key);
          await retry.click();
          await homeView(page).waitFor({ timeout: 10_000 });
        });

        const whole = readFileSync(vaultPath);
        writeFileSync(vaultPath, whole.subarray(0, 10));
        await withDevhost(dataDir, async (devhost) => {
          await openWith(page, devhost, DONE);
          await expectErrorScreen(page, 'vault_format', { replace: false });
          writeFileSync(vaultPath, whole);
          await vaultError(page).getByRole('button', { name: 'Retry' }).click();
          await homeView(page).waitFor({ timeout: 10_000 });
          assert.equal(await backEndVaultError(page), null);
        });
      } finally {
        rmSync(dataDir, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'app shortcuts act with Ctrl and do nothing with Ctrl+Alt',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      await homeView(page).waitFor();
      const state = () =>
        page.evaluate(() => {
          const { useUi, useSettings } = window.__KELVO_TEST__.stores;
          return { view: useUi.getState().view, fontSize: useSettings.getState().fontSize };
        });
      const start = await state();
      assert.notEqual(start.view, 'settings');
      const cases = [
        ['Control+Alt+Comma', start],
        ['Control+Alt+Equal', start],
        ['Control+Equal', { ...start, fontSize: start.fontSize + 1 }],
        ['Control+Comma', { view: 'settings', fontSize: start.fontSize + 1 }],
      ];
      for (const [keys, expected] of cases) {
        await page.keyboard.press(keys);
        assert.deepEqual(await state(), expected, keys);
      }
      await page.getByTestId('settings-page').waitFor();
    },
  },
  {
    name: 'switching the theme on the settings page changes the colour tokens',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      const token = () => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg-0').trim());
      await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('settings'));
      const settings = page.getByTestId('settings-page');
      await settings.waitFor();
      const dark = await token();
      assert.notEqual(dark, '');
      await settings.getByRole('tab', { name: 'Light' }).click();
      const light = await token();
      assert.notEqual(light, '');
      assert.notEqual(light, dark);
      await settings.getByRole('tab', { name: 'Dark' }).click();
      assert.equal(await token(), dark);
    },
  },
];
