// Screenshots of the file manager and the file editor against the harness
// sshd, for looking at, not a test, in the dark and the light theme: both
// panes, the context menu, the editor on nginx.conf, the conflict, the
// permissions and delete dialogs and the offline pane. Saved under the build
// folder's artifacts/. Run: KELVO_BUILD_DIR=... node e2e/files_screens.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir, startBrowser, startDevhost } from './harness.mjs';
import { screenshotsIn } from './screenshots.mjs';
import { openWith } from './shell_tests.mjs';
import { connectedTab, sshServer, stopSshServer } from './ssh_tests.mjs';

const outDir = join(buildDir, 'artifacts');
const shoot = screenshotsIn(outDir);

const NGINX = `server {
    listen 80;
    server_name example.com;
    root /var/www/html;

    location / {
        try_files $uri $uri/ =404;
    }
}
`;

const sshd = await sshServer();
if (sshd.unavailable) {
  console.log(`needs the harness sshd: ${sshd.unavailable}`);
  process.exit(1);
}
const devhost = await startDevhost();
const browser = await startBrowser();
const call = (page, method, ...args) => page.evaluate(([m, a]) => window.__KELVO_TEST__.api[m](...a), [method, args]);
try {
  for (const theme of ['dark', 'light']) {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await openWith(page, devhost, {
      setupDone: true,
      welcomed: true,
      locale: 'en',
      theme,
      autoReconnect: false,
      filesFollowTerminal: false,
    });
    const local = join(buildDir, 'artifacts', `files-local-${theme}`);
    mkdirSync(join(local, 'projects'), { recursive: true });
    for (const f of ['report.pdf', 'photo-2.jpg', 'photo-10.jpg', 'notes.md']) writeFileSync(join(local, f), 'x'.repeat(1000));
    const { tabId } = await connectedTab(page, sshd, 'web-1');
    await page.evaluate(
      (d) => window.__KELVO_TEST__.stores.useSettings.getState().set({ localDir: d, filesFollowTerminal: false }),
      local,
    );
    const id = await page.evaluate((t) => window.__KELVO_TEST__.terminal.sessionOf(t).liveSessionId, tabId);
    const home = await call(page, 'sftpHome', id);
    const dir = `${home.replace(/\/$/, '')}/kelvo-screens-${theme}`;
    await call(page, 'sftpRemove', id, dir).catch(() => {});
    await call(page, 'sftpMkdir', id, home, `kelvo-screens-${theme}`);
    for (const d of ['conf.d', 'logs']) await call(page, 'sftpMkdir', id, dir, d);
    await call(page, 'sftpWriteText', id, `${dir}/nginx.conf`, NGINX, false, null);
    await call(page, 'sftpWriteText', id, `${dir}/app.tar.gz`, 'x'.repeat(50_000), false, null);
    await call(page, 'sftpWriteText', id, `${dir}/.bashrc`, 'export X=1\n', false, null);
    await call(page, 'sftpChmod', id, `${dir}/logs`, 0o1777);
    await page.evaluate(
      ([t, d]) => window.__KELVO_TEST__.stores.useUi.getState().patchTab(t, { files: true, filesDir: d }),
      [tabId, dir],
    );
    await page.locator(`.fm-pane[data-side="remote"] .file-row[data-path="${dir}/nginx.conf"]`).waitFor({ timeout: 15_000 });
    await page.locator('.fm-pane[data-side="local"] .file-row').first().waitFor({ timeout: 15_000 });
    await page.locator(`.file-row[data-path="${dir}/app.tar.gz"]`).click();
    await shoot(page, `files-panes-${theme}`);

    await page.locator(`.file-row[data-path="${dir}/nginx.conf"]`).click({ button: 'right' });
    await page.getByRole('menu').waitFor();
    await shoot(page, `files-menu-${theme}`);
    await page.keyboard.press('Escape');

    await page.locator(`.file-row[data-path="${dir}/logs"]`).click();
    await page.keyboard.press('F8');
    await page.getByRole('dialog').waitFor();
    await shoot(page, `files-delete-${theme}`);
    await page.keyboard.press('Escape');

    await page.locator(`.file-row[data-path="${dir}/logs"]`).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Permissions…' }).click();
    await page.getByRole('dialog').waitFor();
    await shoot(page, `files-permissions-${theme}`);
    await page.keyboard.press('Escape');

    await page.locator(`.file-row[data-path="${dir}/nginx.conf"]`).dblclick();
    await page.locator('.cm-content .cm-line').first().waitFor({ timeout: 15_000 });
    await page.waitForFunction(() => document.querySelector('.editor-foot')?.textContent?.includes('Nginx'), null, {
      timeout: 15_000,
    });
    await page.locator('.cm-content').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type('# edited\n');
    await shoot(page, `files-editor-${theme}`);

    await call(page, 'sftpWriteText', id, `${dir}/nginx.conf`, `${NGINX}# theirs\n`, false, null);
    await page.keyboard.press('Control+s');
    await page.getByRole('dialog').waitFor({ timeout: 15_000 });
    await shoot(page, `files-conflict-${theme}`);
    await page.getByRole('button', { name: 'Discard mine and reload' }).click();
    await page.locator('.editor-head').getByRole('button', { name: 'Close' }).click();

    await call(page, 'sessionClose', id);
    await page.getByText('Not connected. Files are available while the session is connected.').waitFor({ timeout: 15_000 });
    await shoot(page, `files-offline-${theme}`);
    await page.close();
  }
} finally {
  await browser.close();
  await devhost.stop();
  await stopSshServer();
}
