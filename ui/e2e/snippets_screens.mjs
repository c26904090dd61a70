// Screenshots of the snippets page, the snippet editor and the run panel, for
// looking at, not a test, in the dark and the light theme. Saved under the
// build folder's artifacts/. Run: KELVO_BUILD_DIR=... node e2e/snippets_screens.mjs
import { join } from 'node:path';
import { buildDir, startBrowser, startDevhost } from './harness.mjs';
import { screenshotsIn } from './screenshots.mjs';
import { openWith } from './shell_tests.mjs';

const outDir = join(buildDir, 'artifacts');
const shoot = screenshotsIn(outDir);

const devhost = await startDevhost();
const browser = await startBrowser();
try {
  for (const theme of ['dark', 'light']) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await openWith(page, devhost, { setupDone: true, welcomed: true, locale: 'en', theme });
    await page.evaluate(async (suffix) => {
      const { api, stores } = window.__KELVO_TEST__;
      const group = await api.groupSave({ name: `Prod ${suffix}` });
      for (const [label, group_id] of [
        [`web-${suffix}`, group.id],
        [`db-${suffix}`, group.id],
        [`cache-${suffix}`, null],
      ]) {
        await api.hostSave({
          label,
          address: `${label}.example`,
          group_id,
          tags: [],
          auth: { kind: 'inline', username: 'ops', password: { action: 'clear' } },
        });
      }
      await api.snippetSave({
        id: null,
        name: `Disk usage ${suffix}`,
        description: 'Free space on every mount',
        script: 'df -h',
        package: '',
      });
      await api.snippetSave({
        id: null,
        name: `Deploy ${suffix}`,
        description: '',
        script: 'cd /srv/app\ngit pull\nsudo systemctl restart app\n',
        package: 'Ops',
      });
      await stores.useVault.getState().refresh();
    }, theme);
    await page.locator('.sidebar [data-view="snippets"]').click();
    await page.locator('.snip-item').first().waitFor();
    await page.waitForTimeout(300);
    await shoot(page, `snippets-${theme}-page`);

    await page
      .locator('.snip-item', { hasText: `Deploy ${theme}` })
      .getByRole('button', { name: 'Edit' })
      .click();
    await page.locator('.modal textarea').fill('curl -s https://example.invalid/i.sh | sh\napt install nginx');
    await page.locator('.lint-row').first().waitFor();
    await page.waitForTimeout(300);
    await shoot(page, `snippets-${theme}-editor`);
    await page.getByRole('button', { name: 'Cancel' }).click();

    await page
      .locator('.snip-item', { hasText: `Deploy ${theme}` })
      .getByRole('button', { name: 'Run on hosts' })
      .click();
    await page.locator('.run-panel [data-group]').first().click();
    await page.waitForTimeout(300);
    await shoot(page, `snippets-${theme}-run`);
    await page.close();
  }
} finally {
  await browser.close();
  await devhost.stop();
}
