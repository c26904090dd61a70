// Screenshots of the host form (shared credentials, agent forwarding), the
// keychain's sync chip and dialogs, host cards with their key marks and the
// forward host picker with its host form, for looking at, not a test, in the
// dark and the light theme. Saved under the build folder's artifacts/.
// Run: KELVO_BUILD_DIR=... node e2e/hosts_screens.mjs
import { join } from 'node:path';
import { buildDir, startBrowser, startDevhost } from './harness.mjs';
import { screenshotsIn } from './screenshots.mjs';
import { openWith } from './shell_tests.mjs';

const outDir = join(buildDir, 'artifacts');
const shoot = screenshotsIn(outDir);
const settle = (page) => page.waitForTimeout(400);

const devhost = await startDevhost();
const browser = await startBrowser();
try {
  for (const theme of ['dark', 'light']) {
    for (const locale of ['en', 'ru']) {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1280, height: 800 });
      await openWith(page, devhost, { setupDone: true, welcomed: true, locale, theme });
      const tag = `${theme}-${locale}`;
      const hostId = await page.evaluate(async (suffix) => {
        const { api, stores } = window.__KELVO_TEST__;
        const key = await api.keyGenerate('ed25519', `laptop-${suffix}`);
        await api.keyGenerate('ecdsa_p256', `ci-${suffix}`);
        const auth = { kind: 'inline', username: 'ops', password: { action: 'set', value: 'one-secret' }, key_id: key.id };
        const first = await api.hostSave({
          label: `web-${suffix}`,
          address: `web-${suffix}.example`,
          port: 22,
          tags: ['prod'],
          auth,
        });
        for (const name of ['api', 'cache', 'db', 'queue']) {
          await api.hostSave({ label: `${name}-${suffix}`, address: `${name}-${suffix}.example`, port: 22, tags: [], auth });
        }
        await stores.useVault.getState().refresh();
        return first.id;
      }, tag);

      await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('hosts'));
      await page.getByTestId('host-card').first().waitFor();
      await settle(page);
      await shoot(page, `hosts-${tag}-cards`);

      await page.evaluate(
        (id) => window.__KELVO_TEST__.stores.useUi.getState().setHostPanel({ mode: 'edit', hostId: id }),
        hostId,
      );
      const form = page.getByTestId('host-form');
      await form.getByTestId('shared-hint').waitFor();
      await form.getByTestId('shared-hint').scrollIntoViewIfNeeded();
      await settle(page);
      await shoot(page, `hostform-${tag}-shared`);
      await form.getByTestId('agent-box').getByRole('switch').click();
      await form.getByTestId('agent-box').scrollIntoViewIfNeeded();
      await settle(page);
      await shoot(page, `hostform-${tag}-agent`);
      await form.getByRole('button', { name: /Close|Закрыть/ }).click();

      await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('keychain'));
      const chip = page
        .getByTestId('key-row')
        .filter({ hasText: `laptop-${tag}` })
        .getByTestId('key-sync');
      await chip.waitFor();
      await settle(page);
      await shoot(page, `keychain-${tag}-chips`);
      await chip.click();
      await page.getByTestId('sync-facts').waitFor();
      await settle(page);
      await shoot(page, `keychain-${tag}-sync-facts`);
      await page.getByRole('dialog').locator('button[type="submit"]').click();
      await page
        .getByTestId('key-row')
        .filter({ hasText: `laptop-${tag}` })
        .locator('.chip.ok')
        .waitFor();
      await chip.click();
      await page.getByRole('dialog').waitFor();
      await settle(page);
      await shoot(page, `keychain-${tag}-sync-stop`);
      await page.keyboard.press('Escape');

      await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('forwards'));
      await page.getByTestId('forwards-page').locator('.page-head .btn.primary').click();
      const editor = page.getByTestId('fwd-editor');
      await editor.locator('.fwd-host').click();
      await editor.locator('.fwd-picker').waitFor();
      await settle(page);
      await shoot(page, `forwards-${tag}-picker`);
      await editor.locator('.fwd-picker .row button').last().click();
      await page.getByTestId('host-form').waitFor();
      await settle(page);
      await shoot(page, `forwards-${tag}-new-host`);
      await page.close();
    }
  }
} finally {
  await browser.close().catch(() => {});
  await devhost.stop().catch(() => {});
}
