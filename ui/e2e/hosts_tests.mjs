// End-to-end cases of the hosts page, the host form and the group dialog: the
// built front-end in Chromium, the real back end through kelvo-devhost and the
// harness sshd on loopback. Everything is made through the page, as a user does.
import assert from 'node:assert/strict';
import { openWith } from './shell_tests.mjs';
import { needSshd, waitScreen, waitStatus } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };
const WAIT = 15_000;

const snapshotOf = (page) => page.evaluate(() => window.__KELVO_TEST__.stores.useVault.getState().snapshot);

async function showHosts(page) {
  await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('hosts'));
  await page.getByTestId('hosts-page').waitFor({ timeout: WAIT });
}

export const tests = [
  {
    name: 'hosts: a group and a host in it made with the form, then Save and connect trusts and connects',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      await page.evaluate((port) => window.__KELVO_TEST__.api.knownHostForget('127.0.0.1', port), sshd.port);
      await showHosts(page);
      const hostsPage = page.getByTestId('hosts-page');

      // The group dialog refuses a blank name.
      await hostsPage.getByRole('button', { name: 'New group' }).click();
      const groupDialog = page.getByRole('dialog').filter({ hasText: 'New group' });
      await groupDialog.getByLabel('Group name').fill('   ');
      assert.equal(await groupDialog.getByRole('button', { name: 'Create' }).isDisabled(), true, 'blank name');
      await groupDialog.getByLabel('Group name').fill('Prod');
      await groupDialog.getByRole('button', { name: 'Create' }).click();
      await groupDialog.waitFor({ state: 'detached', timeout: WAIT });
      const card = hostsPage.getByTestId('group-card').filter({ hasText: 'Prod' });
      await card.waitFor({ timeout: WAIT });
      await card.dblclick();
      await hostsPage.locator('.crumbs button.current', { hasText: 'Prod' }).waitFor({ timeout: WAIT });
      await hostsPage.getByText('This group is empty.').waitFor({ timeout: WAIT });

      await hostsPage.getByRole('button', { name: 'New host' }).first().click();
      const form = page.getByTestId('host-form');
      await form.getByRole('heading', { name: 'New host' }).waitFor({ timeout: WAIT });
      assert.equal(await form.getByLabel('Group').inputValue(), (await snapshotOf(page)).groups.find((g) => g.name === 'Prod').id);

      // Bad input blocks the save and says why; the port field keeps only digits.
      await form.getByLabel('Address').fill('db 1');
      await form.getByLabel('Port').fill('');
      await form.getByLabel('Port').pressSequentially('22a');
      assert.equal(await form.getByLabel('Port').inputValue(), '22');
      await form.getByLabel('Port').fill('0');
      await form.getByRole('button', { name: 'Save', exact: true }).click();
      await form.locator('.invalid .error', { hasText: 'Host name or IP' }).waitFor({ timeout: WAIT });
      assert.equal(await form.locator('.invalid').count(), 2, 'address and port are marked');
      const before = (await snapshotOf(page)).hosts.length;

      await form.getByLabel('Address').fill('127.0.0.1');
      await form.getByLabel('Port').fill(String(sshd.port));
      await form.getByLabel('Label').fill('prod-harness');
      await form.getByLabel('Username').fill(sshd.password_user);
      await form.getByRole('textbox', { name: 'Password' }).fill(sshd.password);
      assert.equal((await snapshotOf(page)).hosts.length, before, 'nothing was saved while invalid');
      await form.getByRole('button', { name: 'Save and connect' }).click();
      await form.waitFor({ state: 'detached', timeout: WAIT });

      const question = page.getByRole('dialog').filter({ hasText: 'New server' });
      await question.waitFor({ timeout: WAIT });
      await question.getByRole('button', { name: 'Trust and connect' }).click();
      const tabId = await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().active);
      await waitStatus(page, tabId, 'connected');
      await waitScreen(page, tabId, /\$ *$/m);

      const snapshot = await snapshotOf(page);
      const saved = snapshot.hosts.find((h) => h.label === 'prod-harness');
      assert.ok(saved, 'the host is saved');
      assert.equal(saved.group_id, snapshot.groups.find((g) => g.name === 'Prod').id);
      assert.equal(saved.port, sshd.port);
      assert.deepEqual(saved.auth, { kind: 'inline', username: sshd.password_user, has_password: true, key_id: null });

      // Back on the page, Prod counts the host and holds its card.
      await showHosts(page);
      await hostsPage.locator('.crumbs button', { hasText: 'All hosts' }).click();
      const prod = hostsPage.getByTestId('group-card').filter({ hasText: 'Prod' });
      await prod.getByText('1 host').waitFor({ timeout: WAIT });
      await prod.dblclick();
      await hostsPage.getByTestId('host-card').filter({ hasText: 'prod-harness' }).waitFor({ timeout: WAIT });
    },
  },
];
