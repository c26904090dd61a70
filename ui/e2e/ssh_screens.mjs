// Screenshots of SSH tabs against the harness sshd, for looking at, not a
// test: the new-tab page, the host-key question, a connected tab and the
// password question, in the dark and the light theme. Saved under the build
// folder's artifacts/. Run: KELVO_BUILD_DIR=... node e2e/ssh_screens.mjs
import { join } from 'node:path';
import { buildDir, startBrowser, startDevhost } from './harness.mjs';
import { screenshotsIn } from './screenshots.mjs';
import { openWith } from './shell_tests.mjs';
import { saveHost, screenText, typeLine, waitScreen, waitStatus } from './ssh_tests.mjs';
import { startSshd } from './sshd.mjs';

const outDir = join(buildDir, 'artifacts');
const shoot = screenshotsIn(outDir);

const sshd = await startSshd();
if (sshd.unavailable) {
  console.log(`no screenshots: ${sshd.unavailable}`);
  process.exit(0);
}
const devhost = await startDevhost();
const browser = await startBrowser();
try {
  for (const theme of ['dark', 'light']) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await openWith(page, devhost, { setupDone: true, welcomed: true, locale: 'en', theme });
    await saveHost(page, { label: `web-${theme}`, port: sshd.port, username: sshd.password_user, password: sshd.password });
    await saveHost(page, { label: `ask-${theme}`, port: sshd.port, username: sshd.password_user });
    await page.evaluate((port) => window.__KELVO_TEST__.api.knownHostForget('127.0.0.1', port), sshd.port);

    await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().openNewTab());
    await page.getByTestId('newtab').waitFor();
    await page.waitForTimeout(300);
    await shoot(page, `ssh-${theme}-newtab`);

    await page
      .getByTestId('newtab')
      .locator('.nt-card', { hasText: `web-${theme}` })
      .first()
      .click();
    const question = page.getByRole('dialog').filter({ hasText: 'New server' });
    await question.waitFor({ timeout: 15_000 });
    await page.waitForTimeout(300);
    await shoot(page, `ssh-${theme}-hostkey`);
    await question.getByRole('button', { name: 'Trust and connect' }).click();

    const tabId = await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().active);
    await waitStatus(page, tabId, 'connected');
    await waitScreen(page, tabId, /\$ *$/m);
    await typeLine(page, tabId, 'echo hi; uname -s; ls -la / | head -5');
    await waitScreen(page, tabId, /^Linux$/m);
    await page.waitForTimeout(2000);
    await shoot(page, `ssh-${theme}-connected`);
    if (!/^hi$/m.test(await screenText(page, tabId))) throw new Error('echo did not come back');

    await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().openNewTab());
    await page
      .getByTestId('newtab')
      .locator('.nt-card', { hasText: `ask-${theme}` })
      .first()
      .click();
    await page.getByRole('dialog').filter({ hasText: 'Password for' }).waitFor({ timeout: 15_000 });
    await page.waitForTimeout(300);
    await shoot(page, `ssh-${theme}-password`);
    await page.close();
  }
} finally {
  await browser.close();
  await devhost.stop();
  await sshd.stop();
}
