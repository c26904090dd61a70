// Screenshots of shared sessions and the snippet AI, in the dark and the light
// theme, for looking at, not a test: the share panel before and while sharing,
// the keyboard bar, the guest tab (joining, live, ended), the join dialog and
// the snippet editor's AI list. Saved under the build folder's artifacts/.
// Run as root (the harness sshd): KELVO_BUILD_DIR=... node e2e/share_screens.mjs
import { join } from 'node:path';
import { startCloud } from './cloud.mjs';
import { buildDir, startBrowser, startDevhost } from './harness.mjs';
import { screenshotsIn } from './screenshots.mjs';
import { openWith } from './shell_tests.mjs';
import { connectedTab, needSshd, stopSshServer, typeLine } from './ssh_tests.mjs';

const outDir = process.env.KELVO_ARTIFACTS_DIR ?? join(buildDir, 'artifacts');
const shootIn = screenshotsIn(outDir);
const shoot = (page, name) => shootIn(page, `share-${name}`);
const LONG = { timeout: 45_000 };

const noWebRtc = (page) =>
  page.addInitScript(() => {
    delete window.RTCPeerConnection;
  });

const cloud = await startCloud();
const browser = await startBrowser({ ignoreHTTPSErrors: true });
const sshd = await needSshd();
try {
  for (const theme of (process.env.KELVO_THEMES ?? 'dark,light').split(',')) {
    const settings = { setupDone: true, welcomed: true, locale: 'en', theme, sharing: true };
    const host = await startDevhost({ args: cloud.devhostArgs });
    const guest = await startDevhost({ args: cloud.devhostArgs });
    const page = await browser.context.newPage();
    const guestPage = await browser.context.newPage();
    for (const p of [page, guestPage]) {
      await p.setViewportSize({ width: 1280, height: 800 });
      p.on('pageerror', (error) => console.log(`page error: ${error.message}`));
      await noWebRtc(p);
    }
    await openWith(page, host, settings);
    await page.evaluate(async (email) => {
      const { api, stores } = window.__KELVO_TEST__;
      await api.cloudSignUp(email, 'correct horse battery staple');
      await stores.useVault.getState().refresh();
    }, `screens-${theme}@example.com`);
    const { tabId } = await connectedTab(page, sshd, 'web-01');
    await typeLine(page, tabId, 'uname -a; uptime');

    await page.getByTestId('share-button').click();
    await shoot(page, `${theme}-panel-invite`);
    await page.getByTestId('share-start').click();
    await page.getByTestId('share-copy').waitFor(LONG);
    await shoot(page, `${theme}-panel-shared`);
    const link = await page.getByTestId('share-copy').getAttribute('data-link');
    await page.keyboard.press('Escape');

    await openWith(guestPage, guest, settings);
    await guestPage.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().openNewTab());
    await guestPage.getByTestId('join-button').click();
    await guestPage.getByTestId('join-link').fill(link);
    await shoot(guestPage, `${theme}-join-dialog`);
    await guestPage.getByRole('button', { name: 'Join', exact: true }).click();
    await guestPage.locator('.guest-pane[data-state="live"]').waitFor(LONG);
    await guestPage.waitForTimeout(300);
    await shoot(guestPage, `${theme}-guest-live`);
    await guestPage.getByTestId('guest-request').click();
    await page.getByTestId('share-allow').waitFor(LONG);
    await shoot(page, `${theme}-bar-asking`);
    await page.getByTestId('share-button').click();
    await shoot(page, `${theme}-panel-guest-asking`);
    await page.keyboard.press('Escape');
    await page.getByTestId('share-allow').click();
    await page.getByTestId('share-take').waitFor(LONG);
    await shoot(page, `${theme}-bar-guest-types`);
    await guestPage.getByTestId('guest-release').waitFor(LONG);
    await shoot(guestPage, `${theme}-guest-typing`);
    await page.getByTestId('share-button').click();
    await page.getByTestId('share-stop').click();
    await guestPage.locator('.guest-pane[data-state="ended"]').waitFor(LONG);
    await shoot(guestPage, `${theme}-guest-ended`);

    // Under a wrong key no screen can be opened: the tab stays joining.
    await guestPage.getByTestId('guest-ended').getByRole('button').click();
    // The panel stays open after stopping, back at its invitation.
    await page.getByTestId('share-start').click();
    await page.getByTestId('share-copy').waitFor(LONG);
    const second = await page.getByTestId('share-copy').getAttribute('data-link');
    await page.keyboard.press('Escape');
    await guestPage.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().openNewTab());
    await guestPage.getByTestId('join-button').click();
    await guestPage.getByTestId('join-link').fill(`${second.slice(0, -43)}${'A'.repeat(43)}`);
    await guestPage.getByRole('button', { name: 'Join', exact: true }).click();
    await guestPage.getByTestId('guest-joining').waitFor(LONG);
    await shoot(guestPage, `${theme}-guest-joining`);
    await page.getByTestId('share-button').click();
    await page.getByTestId('share-stop').click();
    await page.keyboard.press('Escape');

    // The snippet editor's AI list, with the answer given by the page itself.
    await page.evaluate(() => {
      const { api, stores } = window.__KELVO_TEST__;
      api.aiSuggest = async () => ({
        suggestions: [
          { command: 'df -h /', explanation: 'Free space on the root file system', danger: false },
          { command: 'sudo rm -rf /var/cache/apt/archives/*.deb', explanation: 'Delete cached packages', danger: true },
        ],
        limited_until: null,
      });
      stores.useUi.getState().goHome('snippets');
    });
    await page
      .getByRole('button', { name: /New snippet/ })
      .first()
      .click();
    await page.locator('input[name="snippet-description"]').fill('show free disk space and clean the apt cache');
    await page.getByTestId('snippet-ai').click();
    await page.getByTestId('snippet-ai-item').first().waitFor(LONG);
    await shoot(page, `${theme}-snippet-ai`);

    await page.close();
    await guestPage.close();
    await guest.stop();
    await host.stop();
  }
} finally {
  await browser.close();
  await stopSshServer();
  await cloud.stop();
}
