// End-to-end cases of host import and the Tailscale chip: a devhost of their
// own whose HOME holds an ssh config naming the harness sshd, and whose
// Tailscale program is a script printing a fixture status.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startDevhost, uiDir } from './harness.mjs';
import { openWith } from './shell_tests.mjs';
import { needSshd, openTab, trustServer, typeLine, waitScreen, waitStatus } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };
const WAIT = 15_000;
const TAILSCALE_STATUS = resolve(uiDir, '..', 'tests', 'fuzz', 'import_corpus', 'tailscale.json');

// A home with an ssh config for `sshd` (or none), and a fake tailscale.
function importHome(sshd) {
  const home = mkdtempSync(join(tmpdir(), 'kelvo-e2e-home-'));
  if (sshd) {
    mkdirSync(join(home, '.ssh'), { mode: 0o700 });
    writeFileSync(
      join(home, '.ssh', 'config'),
      `Host harness-import\n  HostName 127.0.0.1\n  Port ${sshd.port}\n  User ${sshd.key_user}\n  IdentityFile ${sshd.client_key}\n`,
    );
  }
  copyFileSync(TAILSCALE_STATUS, join(home, 'status.json'));
  const tailscale = join(home, 'tailscale');
  writeFileSync(tailscale, `#!/bin/sh\n[ "$1 $2" = "status --json" ] || exit 2\nexec cat '${join(home, 'status.json')}'\n`);
  chmodSync(tailscale, 0o755);
  return { home, tailscale };
}

async function withImportDevhost(sshd, run) {
  const { home, tailscale } = importHome(sshd);
  const devhost = await startDevhost({ env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') }, tailscale });
  try {
    await run(devhost, home);
  } finally {
    await devhost.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

async function showHosts(page) {
  await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('hosts'));
  await page.getByTestId('hosts-page').waitFor({ timeout: WAIT });
}

const dialogAnswer = (page, answer) =>
  page.evaluate((value) => window.__KELVO_TEST__.invoke('plugin:devhost|dialog_answer', { answer: value }), answer);

export const tests = [
  {
    name: 'import: the scan finds the ssh config with its key; the imported host signs in by key and runs echo',
    async run({ page }) {
      const sshd = await needSshd();
      await withImportDevhost(sshd, async (devhost) => {
        await openWith(page, devhost, DONE);
        await showHosts(page);
        // An empty vault offers the import beside the new host.
        await page.getByTestId('hosts-page').getByRole('button', { name: 'Import from another app' }).click();
        const dialog = page.getByRole('dialog').filter({ hasText: 'Import hosts' });
        const source = dialog.getByTestId('import-source').filter({ hasText: 'OpenSSH config' });
        await source.waitFor({ timeout: WAIT });
        assert.match(await source.innerText(), /1 host · .*\.ssh\/config/);
        await source.click();
        const row = dialog.getByTestId('import-host').filter({ hasText: 'harness-import' });
        await row.waitFor();
        assert.match(await row.innerText(), new RegExp(`${sshd.key_user}@127\\.0\\.0\\.1:${sshd.port}`));
        assert.equal(await row.getByRole('checkbox').isChecked(), true, 'a host not saved yet starts ticked');
        await dialog.getByRole('button', { name: 'Import · 1' }).click();
        await page.locator('.toast.success', { hasText: 'Imported: 1 host, keys: 1' }).waitFor({ timeout: WAIT });
        await dialog.waitFor({ state: 'detached', timeout: WAIT });

        const host = await page.evaluate(() => window.__KELVO_TEST__.stores.useVault.getState().snapshot.hosts[0]);
        assert.equal(host.label, 'harness-import');
        assert.ok(host.auth.kind === 'inline' && host.auth.key_id, 'the key file came in with the host');
        await page.getByTestId('host-card').filter({ hasText: 'harness-import' }).waitFor({ timeout: WAIT });
        await trustServer(page, host.id);
        const tabId = await openTab(page, host.id, 'harness-import');
        await waitStatus(page, tabId, 'connected', 30_000);
        await waitScreen(page, tabId, /\$ *$/m);
        await typeLine(page, tabId, 'echo o""k');
        await waitScreen(page, tabId, /^ok$/m);
      });
    },
  },
  {
    name: 'import: a FileZilla file comes in through the file dialog; a file that is not UTF-8 gives an error toast',
    async run({ page }) {
      await withImportDevhost(null, async (devhost, home) => {
        const sites = join(home, 'sitemanager.xml');
        writeFileSync(
          sites,
          '<?xml version="1.0" encoding="UTF-8"?>\n<FileZilla3><Servers><Folder expanded="1">Work' +
            '<Server><Host>files.example</Host><Port>2200</Port><Protocol>1</Protocol><User>ann</User><Name>Files</Name></Server>' +
            '</Folder></Servers></FileZilla3>\n',
        );
        const broken = join(home, 'broken.ini');
        writeFileSync(broken, Buffer.from([0x5b, 0xff, 0xfe, 0x5d, 0x0a, 0xc3, 0x28]));
        await openWith(page, devhost, DONE);
        await showHosts(page);
        await page.getByTestId('hosts-page').getByRole('button', { name: 'Import', exact: true }).click();
        const dialog = page.getByRole('dialog').filter({ hasText: 'Import hosts' });
        const pick = dialog.getByRole('button', { name: 'Choose a file…' });
        await pick.waitFor({ timeout: WAIT });

        await dialogAnswer(page, broken);
        await pick.click();
        await page.locator('.toast.error').first().waitFor({ timeout: WAIT });
        assert.equal(await pick.isVisible(), true, 'the dialog stays on the list of sources');

        const asked = await dialogAnswer(page, sites);
        assert.deepEqual(asked.at(-1).options, { multiple: false, directory: false, title: 'Import hosts' });
        await pick.click();
        const row = dialog.getByTestId('import-host').filter({ hasText: 'Files' });
        await row.waitFor({ timeout: WAIT });
        assert.match(await row.innerText(), /ann@files\.example:2200/);
        await dialog.locator('.import-folder', { hasText: 'Work' }).waitFor();
        await dialog.getByRole('button', { name: 'Import · 1' }).click();
        await page.locator('.toast.success', { hasText: 'Imported: 1 host, keys: 0' }).waitFor({ timeout: WAIT });
        const snapshot = await page.evaluate(() => window.__KELVO_TEST__.stores.useVault.getState().snapshot);
        assert.deepEqual(
          snapshot.hosts.map((h) => [h.label, h.address, h.port, snapshot.groups.find((g) => g.id === h.group_id)?.name]),
          [['Files', 'files.example', 2200, 'Work']],
        );
      });
    },
  },
  {
    name: 'tailscale: a host tagged tailscale that matches a peer of the status shows online',
    async run({ page }) {
      await withImportDevhost(null, async (devhost) => {
        await openWith(page, devhost, DONE);
        await page.evaluate(async () => {
          const { api, stores } = window.__KELVO_TEST__;
          const auth = { kind: 'inline', username: 'root', password: { action: 'clear' } };
          await api.hostSave({ label: 'build', address: 'build-box.tail1234.ts.net', port: 22, tags: ['tailscale'], auth });
          await api.hostSave({ label: 'nas', address: '100.101.3.3', port: 22, tags: [], auth });
          await api.hostSave({ label: 'plain', address: '100.128.0.1', port: 22, tags: [], auth });
          await stores.useVault.getState().refresh();
        });
        await showHosts(page);
        const card = (label) => page.getByTestId('host-card').filter({ hasText: label });
        const build = card('build').getByTestId('ts-badge');
        await page.waitForFunction(() => document.querySelector('[data-testid="ts-badge"].online') !== null, null, {
          timeout: WAIT,
        });
        assert.equal(
          await build.getAttribute('title'),
          'Tailscale · online\nTailscale SSH: lets people of the tailnet in without keys',
        );
        assert.equal(await card('build').locator('.chip', { hasText: 'tailscale' }).count(), 0, 'the tailscale tag has no chip');
        assert.match(await card('nas').getByTestId('ts-badge').getAttribute('class'), /\boffline\b/);
        assert.equal(await card('plain').getByTestId('ts-badge').count(), 0);
      });
    },
  },
];
