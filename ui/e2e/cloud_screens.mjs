// Screenshots of the account pill and menu, the sign-in form in both modes,
// the cloud page with conflicts and devices, the revoked card and both
// deletion dialogs, in the dark and the light theme, for looking at, not a
// test. Saved under the build folder's artifacts/.
// Run: KELVO_BUILD_DIR=... [KELVO_ARTIFACTS_DIR=...] node e2e/cloud_screens.mjs
import { join } from 'node:path';
import { startCloud } from './cloud.mjs';
import { buildDir, startBrowser, startDevhost } from './harness.mjs';
import { screenshotsIn } from './screenshots.mjs';
import { gateSyncs, renameHost, waitForSnapshot } from './cloud_tests.mjs';
import { openWith } from './shell_tests.mjs';

const outDir = process.env.KELVO_ARTIFACTS_DIR ?? join(buildDir, 'artifacts');
const shootIn = screenshotsIn(outDir);
const shoot = (page, name) => shootIn(page, `cloud-${name}`);
const SLOW = { timeout: 60_000 };

const goHome = (page, view) => page.evaluate((v) => window.__KELVO_TEST__.stores.useUi.getState().goHome(v), view);

const cloud = await startCloud();
const browser = await startBrowser();
try {
  for (const theme of (process.env.KELVO_THEMES ?? 'dark,light').split(',')) {
    const devhost = await startDevhost({ args: cloud.devhostArgs });
    const other = await startDevhost({ args: cloud.devhostArgs });
    const email = `screens-${theme}@example.com`;
    const password = 'correct horse battery staple';
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    page.on('pageerror', (error) => console.log(`page error: ${error.message}`));
    await openWith(page, devhost, { setupDone: true, welcomed: false, locale: 'en', theme });
    const form = page.getByTestId('sign-in-form');
    await page.locator('[data-testid="server-status"][data-state="online"]').waitFor(SLOW);
    await shoot(page, `${theme}-welcome-sign-in`);
    await form.getByRole('tab', { name: 'Create account' }).click();
    await form.locator('input[name="email"]').fill(email.replace('.com', '.con'));
    await form.locator('input[name="password"]').fill(password);
    await form.locator('input[name="password-again"]').fill(password);
    await shoot(page, `${theme}-welcome-sign-up`);
    await form.locator('input[name="email"]').fill(email);
    await form.getByRole('button', { name: 'Create account', exact: true }).last().click();
    await page.locator('[data-testid="account-pill"][data-tone="ok"]').waitFor(SLOW);

    // A second device of the account, for the device list.
    const second = await browser.context.newPage();
    await openWith(second, other, { setupDone: true, welcomed: false, locale: 'en', theme });
    await second.locator('[data-testid="server-status"][data-state="online"]').waitFor(SLOW);
    await second.locator('input[name="email"]').fill(email);
    await second.locator('input[name="password"]').fill(password);
    await second.getByRole('button', { name: 'Sign in', exact: true }).last().click();
    await second.locator('[data-testid="account-pill"][data-tone="ok"]').waitFor(SLOW);

    // A kept-both decision on the second device.
    const host = await page.evaluate(async () => {
      const { api, stores } = window.__KELVO_TEST__;
      const saved = await api.hostSave({
        label: 'web-1',
        address: 'web-1.example',
        auth: { kind: 'inline', username: 'ops', password: { action: 'clear' } },
      });
      await stores.useVault.getState().refresh();
      return saved;
    });
    await waitForSnapshot(page, 'the host sent', (s) => s.cloud?.pending === 0 && s.hosts.some((h) => h.id === host.id));
    await second.evaluate(() => window.dispatchEvent(new Event('focus')));
    await waitForSnapshot(second, 'the host on the second device', (s) => s.hosts.some((h) => h.id === host.id));
    await gateSyncs(second);
    await renameHost(page, host.id, 'web-1 (eu)');
    await waitForSnapshot(
      page,
      'the rename sent',
      (s) => s.cloud?.pending === 0 && s.hosts.some((h) => h.label === 'web-1 (eu)'),
    );
    await renameHost(second, host.id, 'web-1 (us)');
    await second.evaluate(() => window.__openSyncGate());
    await goHome(second, 'cloud');
    await second.setViewportSize({ width: 1280, height: 900 });
    await second.getByTestId('conflicts').waitFor(SLOW);
    await second.getByTestId('devices').waitFor(SLOW);
    await shoot(second, `${theme}-page-conflicts-devices`);

    await goHome(page, 'cloud');
    await page.getByTestId('devices').waitFor(SLOW);
    await page.getByTestId('account-pill').click();
    await shoot(page, `${theme}-menu-and-page`);
    await page.keyboard.press('Escape');

    await goHome(page, 'settings');
    await page.getByTestId('delete-account').getByRole('button', { name: 'Delete account' }).click();
    await shoot(page, `${theme}-delete-first`);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.locator('input[name="word"]').fill('DELETE');
    await shoot(page, `${theme}-delete-final`);
    await page.getByRole('button', { name: 'Cancel' }).click();

    // The second device revokes this one.
    await goHome(second, 'cloud');
    await second.getByTestId('devices').getByRole('button', { name: 'Revoke access' }).click();
    await second.getByRole('dialog').getByRole('button', { name: 'Revoke access' }).click();
    await second.locator('.toast', { hasText: 'Cloud access revoked' }).waitFor(SLOW);
    await goHome(page, 'cloud');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.getByTestId('revoked-card').waitFor(SLOW);
    await shoot(page, `${theme}-revoked`);
    await second.close();
    await page.close();
    await devhost.stop();
    await other.stop();
  }
} finally {
  await browser.close();
  await cloud.stop();
}
