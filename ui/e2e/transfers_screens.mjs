// Screenshots of the transfer strip (a running and a waiting row) and of the
// overwrite question, in the dark and the light theme, for looking at, not a
// test. The upload command is held in the page so the rows stay put. Saved
// under the build folder's artifacts/. Run: KELVO_BUILD_DIR=... node e2e/transfers_screens.mjs
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir, startBrowser, startDevhost } from './harness.mjs';
import { screenshotsIn } from './screenshots.mjs';
import { openWith } from './shell_tests.mjs';
import { connectedTab } from './ssh_tests.mjs';
import { startSshd } from './sshd.mjs';

const outDir = join(buildDir, 'artifacts');
const shoot = screenshotsIn(outDir);

const sshd = await startSshd();
if (sshd.unavailable) {
  console.log(`no screenshots: ${sshd.unavailable}`);
  process.exit(0);
}
const local = mkdtempSync(join(tmpdir(), 'kelvo-shots-'));
mkdirSync(join(local, 'photos'));
writeFileSync(join(local, 'quarterly report with a rather long name, final version.pdf'), 'x');
writeFileSync(join(local, 'notes.txt'), 'x');
const devhost = await startDevhost();
const browser = await startBrowser();
try {
  for (const theme of ['dark', 'light']) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await openWith(page, devhost, { setupDone: true, welcomed: true, locale: 'en', theme, tips: false, localDir: local });
    const { tabId } = await connectedTab(page, sshd, `files-${theme}`);
    // Uploads that report some progress and then wait; "notes.txt" exists.
    await page.evaluate(() => {
      const { api } = window.__KELVO_TEST__;
      api.sftpUpload = (_id, path, _dir, _overwrite, _transfer, progress) =>
        new Promise((_resolve, reject) => {
          if (path.endsWith('notes.txt')) {
            reject({ code: 'already_exists', message: '"notes.txt" already exists', detail: null });
            return;
          }
          progress.deliver({ done: 0, total: 8_912_896 });
          progress.deliver({ done: 3_355_443, total: 8_912_896 });
        });
    });
    await page.evaluate((tab) => window.__KELVO_TEST__.terminal.sessionOf(tab).focus(), tabId);
    await page.keyboard.press('Control+Shift+E');
    await page.getByTestId('file-manager').waitFor();
    const pane = page.locator('.fm-pane[data-side="local"]');
    // Two files at once, the first of which exists on the server.
    await pane.locator(`.file-row[data-path="${join(local, 'notes.txt')}"]`).click({ modifiers: ['Control'] });
    await pane.locator('.file-row', { hasText: 'quarterly report' }).click({ modifiers: ['Control'] });
    await page.keyboard.press('F5');
    await page.getByRole('dialog', { name: 'Replace “notes.txt”?' }).waitFor();
    await page.waitForTimeout(300);
    await shoot(page, `transfers-${theme}-question`);
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    // A folder behind the running file waits.
    await pane.locator(`.file-row[data-path="${join(local, 'photos')}"]`).click();
    await page.keyboard.press('F5');
    await page.locator('.transfers .transfer', { hasText: 'photos' }).waitFor();
    await page.waitForTimeout(300);
    await shoot(page, `transfers-${theme}-strip`);
    await page.close();
  }
} finally {
  await browser.close();
  await devhost.stop();
  await sshd.stop();
  rmSync(local, { recursive: true, force: true });
}
