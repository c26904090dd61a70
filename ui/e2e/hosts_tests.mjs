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
  {
    name: 'host form: two hosts with one login gather into an identity, and agent forwarding lists the keys it offers',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      const ids = await page.evaluate(async () => {
        const { api, stores } = window.__KELVO_TEST__;
        const key = await api.keyGenerate('ed25519', 'e2e-agent-key');
        const auth = { kind: 'inline', username: 'gather-e2e', password: { action: 'set', value: 'same-secret' }, key_id: null };
        const a = await api.hostSave({ label: 'gather-a', address: 'gather-a.example', port: 22, tags: [], auth });
        const b = await api.hostSave({ label: '', address: 'gather-b.example', port: 22, tags: [], auth });
        await stores.useVault.getState().refresh();
        stores.useUi.getState().setHostPanel({ mode: 'edit', hostId: a.id });
        return { a: a.id, b: b.id, key: key.id };
      });
      await showHosts(page);
      const form = page.getByTestId('host-form');
      const hint = form.getByTestId('shared-hint');
      await hint.getByText('1 more host keeps these same credentials: gather-b.example.').waitFor({ timeout: WAIT });

      // A typed password is no longer the same login, so the hint goes.
      await form.getByRole('button', { name: 'Change' }).click();
      await form.getByRole('textbox', { name: 'Password' }).fill('other');
      await hint.waitFor({ state: 'detached', timeout: WAIT });
      await form.getByRole('textbox', { name: 'Password' }).fill('');
      await hint.waitFor({ timeout: WAIT });

      await hint.getByLabel('Name of the identity (gather-e2e)').fill('web team');
      await hint.getByRole('button', { name: 'Gather into an identity' }).click();
      await page.locator('.toast', { hasText: 'Gathered into an identity; hosts that use it: 2' }).waitFor({ timeout: WAIT });
      await form.getByRole('tab', { name: 'Identity', selected: true }).waitFor({ timeout: WAIT });
      const snapshot = await snapshotOf(page);
      const identity = snapshot.identities.find((i) => i.label === 'web team');
      assert.ok(identity, 'the identity is made');
      assert.equal(await form.getByLabel('Identity', { exact: true }).inputValue(), identity.id);
      for (const id of [ids.a, ids.b]) {
        assert.deepEqual(snapshot.hosts.find((h) => h.id === id).auth, { kind: 'identity', identity_id: identity.id });
      }

      // Agent forwarding: folded until asked, unfolded by the switch, with the keys.
      const box = form.getByTestId('agent-box');
      await box.getByRole('button', { name: 'How it works' }).waitFor({ timeout: WAIT });
      assert.equal(await box.getByTestId('agent-demo').count(), 0, 'folded at first');
      await box.getByRole('switch', { name: 'Agent forwarding' }).click();
      const demo = box.getByTestId('agent-demo');
      await demo.getByText('gather-a $ git pull').waitFor({ timeout: WAIT });
      await box.getByTestId('agent-key').filter({ hasText: 'e2e-agent-key' }).getByText('ed25519').waitFor({ timeout: WAIT });
      await box.getByText('Takes effect from the next connection.').waitFor({ timeout: WAIT });
      await box.getByRole('tab', { name: 'ssh onwards' }).click();
      await demo.getByText('gather-a $ ssh db-internal').waitFor({ timeout: WAIT });
      await demo.getByText('4. db-internal lets you in').waitFor({ timeout: WAIT });
      // Under reduced motion the loop stands still with every step shown.
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const still = await demo.locator('li').evaluateAll((steps) =>
        steps.map((li) => [getComputedStyle(li).animationName, getComputedStyle(li).opacity]),
      );
      assert.deepEqual(still, Array(4).fill(['none', '1']));
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      await form.getByRole('button', { name: 'Save', exact: true }).click();
      await form.waitFor({ state: 'detached', timeout: WAIT });
      assert.equal((await snapshotOf(page)).hosts.find((h) => h.id === ids.a).agent_forwarding, true);
    },
  },
];
