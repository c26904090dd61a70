// Screenshots of the front-end through the devhost, for looking at, not a test:
// the home view, the vault error screen, the settings page, the intro, the
// set-up, the welcome screen, the tab bar and the update dialog in both themes, saved as PNGs under
// ui/test-results/. Run: node e2e/screens.mjs (after building ui and the devhost).
import { join } from 'node:path';
import { startBrowser, startDevhost, uiDir } from './harness.mjs';
import { screenshotsIn } from './screenshots.mjs';

const outDir = join(uiDir, 'test-results');
const shoot = screenshotsIn(outDir);

async function open(page, devhost, theme, locale = 'en') {
  await page.goto(devhost.url);
  await page.evaluate(
    ([t, l]) => {
      const { useSettings } = window.__KELVO_TEST__.stores;
      useSettings.getState().set({ theme: t, locale: l, setupDone: true, welcomed: true });
    },
    [theme, locale],
  );
  await page.reload();
  await page.getByTestId('titlebar').waitFor({ state: 'visible', timeout: 15_000 });
  await page.waitForFunction(() => window.__KELVO_TEST__.stores.useVault.getState().loaded, null, { timeout: 15_000 });
  await page.waitForTimeout(400);
}

const devhost = await startDevhost();
const browser = await startBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  for (const theme of ['dark', 'light']) {
    await open(page, devhost, theme);
    const state = await page.evaluate(() => {
      const { status, loadError } = window.__KELVO_TEST__.stores.useVault.getState();
      return { status, loadError };
    });
    console.log(theme, JSON.stringify(state));
    if (state.loadError) {
      await shoot(page, `vault-error-${theme}`);
      if (['vault_key_missing', 'vault_decrypt'].includes(state.loadError.code)) {
        await page.getByText('Create a new vault…').click();
        await page.waitForTimeout(300);
        await shoot(page, `vault-replace-${theme}`);
      }
    }
    // The home view as it shows an empty catalogue, whatever the vault said.
    await page.evaluate(() => {
      const { useVault } = window.__KELVO_TEST__.stores;
      useVault.setState({ loaded: true, loadError: null });
    });
    await page.waitForTimeout(400);
    await shoot(page, `home-${theme}`);
  }
  // A vault error screen with its confirmation, in both themes, from a stated error.
  for (const theme of ['dark', 'light']) {
    await open(page, devhost, theme);
    await page.evaluate(() => {
      const { useVault } = window.__KELVO_TEST__.stores;
      useVault.setState({
        loaded: true,
        loadError: {
          code: 'vault_key_missing',
          message: 'vault.bin exists but master.key does not',
          detail: 'master.key was not found in the data folder',
        },
      });
    });
    await page.waitForTimeout(300);
    await shoot(page, `vault-key-missing-${theme}`);
    await page.getByText('Create a new vault…').click();
    await page.waitForTimeout(300);
    await shoot(page, `vault-replace-${theme}`);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.waitForTimeout(300);
    await shoot(page, `vault-replace-final-${theme}`);
  }
  // The Russian texts, whose words run longer.
  await open(page, devhost, 'dark', 'ru');
  await page.evaluate(() => {
    const { useVault, useUi } = window.__KELVO_TEST__.stores;
    useVault.setState({ loaded: true, loadError: null });
    useUi.getState().setView('forwards');
    useUi.getState().toast('error', 'Не удалось связаться с сервером', 'connection refused');
  });
  await page.waitForTimeout(400);
  await shoot(page, 'home-forwards-ru-dark');

  // The tokens as the browser computes them, per theme and accent.
  for (const [theme, accent] of [
    ['dark', 'orange'],
    ['light', 'orange'],
    ['dark', 'teal'],
    ['light', 'teal'],
  ]) {
    await page.evaluate(
      ([t, a]) => window.__KELVO_TEST__.stores.useSettings.getState().set({ theme: t, accent: a }),
      [theme, accent],
    );
    await page.waitForTimeout(100);
    const tokens = await page.evaluate(() => {
      const probe = document.createElement('div');
      document.body.append(probe);
      const read = (v) => {
        probe.style.color = `var(${v})`;
        return getComputedStyle(probe).color;
      };
      const out = Object.fromEntries(['--bg-0', '--accent', '--accent-hover', '--accent-ink'].map((v) => [v, read(v)]));
      probe.remove();
      return out;
    });
    console.log(theme, accent, JSON.stringify(tokens));
  }

  // The settings page, the set-up wizard and a tab bar with several tabs, in both themes.
  for (const theme of ['dark', 'light']) {
    await open(page, devhost, theme);
    await page.evaluate(() => {
      window.__KELVO_TEST__.stores.useSettings.getState().set({ serverStats: true, copyOnSelect: true });
      window.__KELVO_TEST__.stores.useUi.getState().goHome('settings');
    });
    await page.waitForTimeout(400);
    await shoot(page, `settings-${theme}`);
    await page.evaluate(() => {
      document.querySelector('.settings-body').scrollTop = 700;
    });
    await page.waitForTimeout(300);
    await shoot(page, `settings-mid-${theme}`);
    await page.evaluate(() => {
      const body = document.querySelector('.settings-body');
      body.scrollTop = body.scrollHeight;
    });
    await page.waitForTimeout(300);
    await shoot(page, `settings-end-${theme}`);

    await page.evaluate(() => {
      const { useUi, useUpdates } = window.__KELVO_TEST__.stores;
      const tab = (id, hostId, title, status, extra = {}) => ({
        id,
        hostId,
        title,
        status,
        stage: null,
        prompt: null,
        closed: null,
        log: [],
        everConnected: true,
        reconnect: null,
        gaveUp: null,
        searchOpen: false,
        side: null,
        files: false,
        filesDir: null,
        editor: null,
        editorDirty: false,
        editorClosing: null,
        suggest: null,
        group: null,
        runState: null,
        ...extra,
      });
      const group = { id: 'g-1', title: 'deploy.sh' };
      useUi.setState({
        tabs: [
          tab('tab-91', 'h-1', 'web-01', 'connected', { files: true }),
          tab('tab-92', 'h-2', 'db-main', 'connecting'),
          tab('tab-93', 'h-3', 'build', 'closed', { reconnect: { attempt: 1, at: Date.now() + 5000, network: false } }),
          tab('tab-94', '00000000-0000-0000-0000-000000000000', 'Local', 'connected'),
          tab('tab-95', 'h-1', 'web-01', 'connected', { group, runState: 'done' }),
          tab('tab-96', 'h-2', 'db-main', 'connected', { group, runState: 'done' }),
          tab('tab-97', 'h-3', 'build', 'connecting', { group, runState: 'running' }),
        ],
        active: 'tab-91',
        newTab: true,
      });
      useUi.getState().activate('tab-91');
      useUpdates.setState({
        available: { version: '0.3.0', current: '0.2.3', notes: '- Faster transfers\n- Fixes', date: null },
      });
    });
    await page.waitForTimeout(300);
    await shoot(page, `tabbar-${theme}`);
    await page.locator('.tab[data-tab="tab-92"]').click({ button: 'right' });
    await page.waitForTimeout(200);
    await shoot(page, `tabbar-menu-${theme}`);
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__KELVO_TEST__.stores.useUpdates.getState().setDialog(true));
    await page.waitForTimeout(300);
    await shoot(page, `update-dialog-${theme}`);
    await page.evaluate(() => {
      const { useUi, useUpdates } = window.__KELVO_TEST__.stores;
      useUpdates.setState({ dialog: false, available: null });
      useUi.setState({ tabs: [], active: 'home', newTab: false });
    });

    await page.evaluate(() => window.__KELVO_TEST__.stores.useSettings.getState().set({ setupDone: false }));
    await page.waitForTimeout(2200);
    await shoot(page, `intro-${theme}`);
    await page.evaluate(() => window.__KELVO_TEST__.stores.useSettings.getState().set({ setupDone: true }));
    await page.waitForTimeout(100);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.evaluate(() => window.__KELVO_TEST__.stores.useSettings.getState().set({ setupDone: false }));
    await page.waitForTimeout(400);
    await shoot(page, `setup-${theme}`);
    await page.emulateMedia({ reducedMotion: 'no-preference' });
    await page.evaluate(() => window.__KELVO_TEST__.stores.useSettings.getState().set({ setupDone: true, welcomed: false }));
    await page.waitForTimeout(400);
    await shoot(page, `welcome-${theme}`);
  }
} finally {
  await browser.close();
  await devhost.stop();
}
