// End-to-end cases of the hosts page, the host form and the group dialog: the
// built front-end in Chromium, the real back end through kelvo-devhost and the
// harness sshd on loopback. Everything is made through the page, as a user does.
import assert from 'node:assert/strict';
import { pollUntil } from './harness.mjs';
import { openWith } from './shell_tests.mjs';
import { needSshd, waitScreen, waitStatus } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };
const WAIT = 15_000;

const snapshotOf = (page) => page.evaluate(() => window.__KELVO_TEST__.stores.useVault.getState().snapshot);

async function showHosts(page) {
  await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('hosts'));
  await page.getByTestId('hosts-page').waitFor({ timeout: WAIT });
}

// The titles of the host cards shown, in order.
const cardTitles = (hostsPage) => hostsPage.getByTestId('host-card').locator('.card-title').allInnerTexts();

async function waitCards(hostsPage, expected, what) {
  let titles = [];
  for (let i = 0; i < 150; i += 1) {
    titles = (await cardTitles(hostsPage)).map((t) => t.trim());
    if (JSON.stringify(titles) === JSON.stringify(expected)) return;
    await hostsPage.page().waitForTimeout(100);
  }
  throw new Error(`${what}: the host cards read ${JSON.stringify(titles)}, not ${JSON.stringify(expected)}`);
}

const toast = (page, text) => page.locator('.toast', { hasText: text }).waitFor({ timeout: WAIT });

// Presses the mouse on `from`, moves past the drag threshold and then over
// `over` one by one (each given to `check` while hovered), and lets go on the last.
async function dragOnto(page, from, over, check) {
  const start = await from.boundingBox();
  await page.mouse.move(start.x + start.width / 2, start.y + start.height / 2);
  await page.mouse.down();
  await page.mouse.move(start.x + start.width / 2 + 12, start.y + start.height / 2 + 12, { steps: 3 });
  for (const target of over) {
    const box = await target.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 4 });
    await check(target);
  }
  await page.mouse.up();
}

export const tests = [
  {
    name: 'hosts page: search, a tag filter, Enter to connect, a drag onto the breadcrumb, pin, duplicate and delete',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      // Names no other case uses: the devhost's vault is shared by the run.
      const ids = await page.evaluate(async () => {
        const { api, stores } = window.__KELVO_TEST__;
        const group = await api.groupSave({ name: 'Orchard', parent_id: null });
        const auth = (username) => ({ kind: 'inline', username, password: { action: 'keep' }, key_id: null });
        const save = (label, port, username, tags, groupId) =>
          api.hostSave({ label, address: '127.0.0.1', port, tags, group_id: groupId, auth: auth(username) });
        const pear = await save('pear-1', 1, 'picker', ['fruit', 'green'], group.id);
        const plum = await save('plum-1', 2, 'grower', ['fruit'], group.id);
        const quince = await save('quince', 3, 'grower', ['tree'], null);
        await stores.useVault.getState().refresh();
        return { group: group.id, pear: pear.id, plum: plum.id, quince: quince.id };
      });
      await showHosts(page);
      const hostsPage = page.getByTestId('hosts-page');
      const search = hostsPage.getByRole('searchbox', { name: 'Search by name, address, user, tag or system' });
      const orchard = hostsPage.getByTestId('group-card').filter({ hasText: 'Orchard' });
      await orchard.getByText('2 hosts').waitFor({ timeout: WAIT });
      await hostsPage.getByTestId('host-card').filter({ hasText: 'quince' }).waitFor({ timeout: WAIT });
      assert.equal(
        await hostsPage.getByTestId('host-card').filter({ hasText: 'pear-1' }).count(),
        0,
        'pear-1 shows outside its group',
      );

      // A word of a tag finds the hosts inside the group, without group cards or
      // breadcrumb; the address line and two words narrow it down.
      await search.fill('fruit');
      await waitCards(hostsPage, ['pear-1', 'plum-1'], 'searching a tag word');
      assert.equal(await hostsPage.getByTestId('group-card').count(), 0, 'group cards while searching');
      assert.equal(await hostsPage.locator('.crumbs').count(), 0, 'breadcrumb while searching');
      await search.fill('picker@127');
      await waitCards(hostsPage, ['pear-1'], 'searching user@address');
      await search.fill('fruit grower');
      await waitCards(hostsPage, ['plum-1'], 'searching two words');
      await search.press('Escape');
      assert.equal(await search.inputValue(), '');
      await orchard.waitFor({ timeout: WAIT });

      // A tag chip filters every group; with a query nothing matches says so.
      const chip = (tag) => hostsPage.locator('.chips button.chip', { hasText: new RegExp(`^${tag}$`) });
      await chip('tree').click();
      await waitCards(hostsPage, ['quince'], 'the tree tag');
      assert.match(await chip('tree').getAttribute('class'), /\bactive\b/);
      await chip('green').click();
      await search.fill('plum');
      await hostsPage.getByText('Nothing matches “plum”.').waitFor({ timeout: WAIT });
      await search.fill('');
      await waitCards(hostsPage, ['pear-1'], 'the green tag');
      await chip('green').click();
      await orchard.waitFor({ timeout: WAIT });

      // Enter connects only when one host is shown.
      const tabsOf = (id) =>
        page.evaluate((h) => window.__KELVO_TEST__.stores.useUi.getState().tabs.filter((t) => t.hostId === h).length, id);
      await search.fill('fruit');
      await waitCards(hostsPage, ['pear-1', 'plum-1'], 'two hosts for Enter');
      await search.press('Enter');
      assert.deepEqual([await tabsOf(ids.pear), await tabsOf(ids.plum)], [0, 0], 'Enter with two hosts shown opened a tab');
      await search.fill('pear-1');
      await waitCards(hostsPage, ['pear-1'], 'one host for Enter');
      await search.press('Enter');
      await pollUntil('a tab to pear-1', async () => (await tabsOf(ids.pear)) === 1, WAIT);
      await showHosts(page);
      await search.fill('');

      // A host dragged out of its group onto the top of the breadcrumb; its own
      // group's button does not take it.
      await orchard.dblclick();
      const crumbAll = hostsPage.locator('.crumbs button', { hasText: 'All hosts' });
      const crumbOrchard = hostsPage.locator('.crumbs button.current', { hasText: 'Orchard' });
      await crumbOrchard.waitFor({ timeout: WAIT });
      await waitCards(hostsPage, ['pear-1', 'plum-1'], 'inside Orchard');
      const hovered = [];
      await dragOnto(
        page,
        hostsPage.getByTestId('host-card').filter({ hasText: 'plum-1' }),
        [crumbOrchard, crumbAll],
        async (target) => hovered.push(/\bdropping\b/.test(await target.getAttribute('class'))),
      );
      assert.deepEqual(hovered, [false, true], 'dropping marks on the Orchard and All hosts buttons');
      await toast(page, 'Moved to “All hosts”');
      await waitCards(hostsPage, ['pear-1'], 'Orchard after the move');
      assert.equal((await snapshotOf(page)).hosts.find((h) => h.id === ids.plum).group_id, null);

      // Pinning puts a host first, with the pin mark; unpinning puts it back.
      await crumbAll.click();
      await chip('fruit').click();
      await waitCards(hostsPage, ['pear-1', 'plum-1'], 'the fruit tag');
      const card = (title) =>
        hostsPage
          .getByTestId('host-card')
          .filter({ has: page.locator('.card-title', { hasText: new RegExp(`^${title.replace(/[()]/g, '\\$&')}$`) }) });
      const menu = async (title, item) => {
        await card(title).click({ button: 'right' });
        await page.getByRole('menuitem', { name: item, exact: true }).click();
      };
      await menu('plum-1', 'Pin to top');
      await waitCards(hostsPage, ['plum-1', 'pear-1'], 'after pinning plum-1');
      await card('plum-1').getByLabel('Pinned').waitFor({ timeout: WAIT });
      assert.equal((await snapshotOf(page)).hosts.find((h) => h.id === ids.plum).pinned, true);
      await menu('plum-1', 'Unpin');
      await waitCards(hostsPage, ['pear-1', 'plum-1'], 'after unpinning plum-1');

      // Duplicating makes a copy with the suffix.
      await menu('pear-1', 'Duplicate');
      await toast(page, 'Host duplicated');
      await waitCards(hostsPage, ['pear-1', 'pear-1 (copy)', 'plum-1'], 'after duplicating pear-1');
      const copy = (await snapshotOf(page)).hosts.find((h) => h.label === 'pear-1 (copy)');
      assert.ok(copy && copy.id !== ids.pear, 'the copy is a host of its own');
      assert.deepEqual([copy.address, copy.port, copy.group_id, copy.tags], ['127.0.0.1', 1, ids.group, ['fruit', 'green']]);

      // Deleting asks first, closes the host panel that edits it and removes it.
      // The card is a button itself, so its own buttons are found by their
      // title; they show while the pointer is over the card.
      await card('pear-1 (copy)').hover();
      await card('pear-1 (copy)').locator('button[title="Edit"]').click();
      const form = page.getByTestId('host-form');
      await form.waitFor({ timeout: WAIT });
      await menu('pear-1 (copy)', 'Delete');
      const question = page.getByRole('dialog').filter({ hasText: 'Delete host?' });
      await question
        .getByText('“pear-1 (copy)” will be removed from Kelvo. Nothing changes on the server itself.')
        .waitFor({ timeout: WAIT });
      await question.getByRole('button', { name: 'Delete', exact: true }).click();
      await toast(page, 'Host deleted');
      await form.waitFor({ state: 'detached', timeout: WAIT });
      // Closed, not just empty: a form whose host is gone draws nothing.
      assert.equal(
        await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().hostPanel),
        null,
        'the host panel stays open',
      );
      await waitCards(hostsPage, ['pear-1', 'plum-1'], 'after deleting the copy');
      assert.equal(
        (await snapshotOf(page)).hosts.some((h) => h.id === copy.id),
        false,
        'the copy is still in the vault',
      );
    },
  },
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
      assert.equal(
        await form.getByLabel('Group').inputValue(),
        (await snapshotOf(page)).groups.find((g) => g.name === 'Prod').id,
      );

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
      const still = await demo
        .locator('li')
        .evaluateAll((steps) => steps.map((li) => [getComputedStyle(li).animationName, getComputedStyle(li).opacity]));
      assert.deepEqual(still, Array(4).fill(['none', '1']));
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      await form.getByRole('button', { name: 'Save', exact: true }).click();
      await form.waitFor({ state: 'detached', timeout: WAIT });
      assert.equal((await snapshotOf(page)).hosts.find((h) => h.id === ids.a).agent_forwarding, true);
    },
  },
];
