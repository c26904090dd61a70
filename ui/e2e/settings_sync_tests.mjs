// End-to-end case of the synced settings: what the settings page changes
// reaches the vault's settings record through the real back end, and what it
// does not sync stays on the device.
import assert from 'node:assert/strict';
import { startDevhost } from './harness.mjs';
import { openWith, waitForVaultSettings } from './shell_tests.mjs';

const SYNCED = [
  'locale',
  'theme',
  'termTheme',
  'fontFamily',
  'fontSize',
  'lineHeight',
  'cursorStyle',
  'cursorBlink',
  'cursorColor',
  'scrollback',
  'copyOnSelect',
  'autoReconnect',
  'filesFollowTerminal',
  'suggestions',
];
const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };

// The vault's settings record as the back end holds it now.
const vaultRecord = (page) => page.evaluate(async () => (await window.__KELVO_TEST__.api.snapshot()).settings ?? null);

// The synced values of the page's settings store.
const deviceSynced = (page) =>
  page.evaluate((keys) => {
    const state = window.__KELVO_TEST__.stores.useSettings.getState();
    return Object.fromEntries(keys.map((key) => [key, state[key]]));
  }, SYNCED);

// Counts the saves the page makes from here on, passing each to the back end.
const countSaves = (page) =>
  page.evaluate(() => {
    const { api } = window.__KELVO_TEST__;
    const save = api.settingsSave;
    window.__settingsSaves = [];
    api.settingsSave = (settings) => {
      window.__settingsSaves.push(settings);
      return save(settings);
    };
  });
const saves = (page) => page.evaluate(() => window.__settingsSaves);

export const tests = [
  {
    name: 'synced settings changed on the settings page reach the vault; unsynced ones write nothing',
    async run({ page }) {
      // A devhost of its own: the record this leaves must not reach other cases.
      const devhost = await startDevhost();
      try {
        await openWith(page, devhost, DONE);
        // A fresh vault has no settings record: the device's values are put there.
        let record = await waitForVaultSettings(page, { theme: 'dark', fontSize: 13 });
        assert.deepEqual(Object.keys(record).sort(), [...SYNCED].sort());
        assert.deepEqual(record, await deviceSynced(page));

        await countSaves(page);
        await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('settings'));
        const settings = page.getByTestId('settings-page');
        await settings.waitFor();
        const bigger = settings.locator('.setting', { hasText: 'Font size' }).getByRole('button', { name: '+' });
        await bigger.click();
        await bigger.click();
        await settings.getByRole('tab', { name: 'Light' }).click();
        record = await waitForVaultSettings(page, { theme: 'light', fontSize: 15 });
        assert.deepEqual(record, await deviceSynced(page));
        const written = await saves(page);
        assert.ok(written.length >= 1);
        assert.deepEqual(Object.keys(written.at(-1)), SYNCED, 'written in list order');

        // The accent stays on the device: stored locally, never saved.
        await settings.getByRole('radiogroup', { name: 'Accent colour' }).getByRole('radio', { name: 'Blue' }).click();
        await page.waitForTimeout(1_500);
        assert.equal((await saves(page)).length, written.length);
        assert.deepEqual(await vaultRecord(page), record);
        const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvo.settings')).state);
        assert.equal(stored.accent, 'blue');

        // After a reload the device and the vault still agree.
        await page.reload();
        await page.waitForFunction(() => window.__KELVO_TEST__.stores.useVault.getState().loaded, null, {
          timeout: 15_000,
        });
        assert.deepEqual(await deviceSynced(page), record);
        assert.equal(await page.evaluate(() => window.__KELVO_TEST__.stores.useSettings.getState().accent), 'blue');

        // A record changed in the vault (as a sync would) comes over to the device.
        await page.evaluate(
          async (next) => {
            const { invoke, stores } = window.__KELVO_TEST__;
            await invoke('settings_save', { settings: next });
            await stores.useVault.getState().refresh();
          },
          { theme: 'dark', fontSize: 20, unknownKey: true },
        );
        await page.waitForFunction(() => window.__KELVO_TEST__.stores.useSettings.getState().fontSize === 20, null, {
          timeout: 5_000,
        });
        assert.deepEqual(await deviceSynced(page), { ...record, theme: 'dark', fontSize: 20 });
      } finally {
        await devhost.stop();
      }
    },
  },
];
