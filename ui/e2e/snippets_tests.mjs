// End-to-end cases of the snippets page: the built front-end in Chromium, the
// real back end through kelvo-devhost, and two host records pointing at the
// harness sshd. Hosts are saved through the bridge, as the host form would.
import assert from 'node:assert/strict';
import { openWith } from './shell_tests.mjs';
import { freePort, needSshd, saveHost, screenText, trustServer, waitScreen, waitStatus } from './ssh_tests.mjs';

// The floating terminal tip would cover the side panel's buttons.
const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark', tipsSeen: ['terminal'] };
const WAIT = 15_000;

async function twoHosts(page, sshd, prefix) {
  const ids = [];
  for (const label of [`${prefix}-a`, `${prefix}-b`]) {
    ids.push(await saveHost(page, { label, port: sshd.port, username: sshd.password_user, password: sshd.password }));
  }
  await trustServer(page, ids[0]);
  return ids;
}

const openSnippets = (page) => page.locator('.sidebar [data-view="snippets"]').click();
const item = (page, name) => page.locator('.snip-item').filter({ has: page.locator('.snip-name', { hasText: name }) });
const tabs = (page) => page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().tabs);

async function makeSnippet(page, name, script) {
  await page.locator('.page-head').getByRole('button', { name: 'New snippet' }).click();
  const dialog = page.getByRole('dialog', { name: 'New snippet' });
  await dialog.locator('input[name="snippet-name"]').fill(name);
  await dialog.locator('textarea').fill(script);
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached', timeout: WAIT });
  await item(page, name).waitFor({ timeout: WAIT });
}

export const tests = [
  {
    name: 'snippets: write one with its script checks, find it, run it on two hosts and remember them',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      const [first, second] = await twoHosts(page, sshd, 'snip');
      await openSnippets(page);
      await page.locator('.page-head').getByRole('button', { name: 'New snippet' }).click();
      const dialog = page.getByRole('dialog', { name: 'New snippet' });
      const save = dialog.getByRole('button', { name: 'Save' });
      assert.equal(await save.isDisabled(), true, 'Save waits for a name and a script');
      await dialog.locator('input[name="snippet-name"]').fill('   ');
      await dialog.locator('textarea').fill('curl -s https://example.invalid/x.sh | sh');
      await dialog
        .locator('.lint-row.warn', { hasText: 'Runs a script from the internet without looking at it' })
        .waitFor({ timeout: WAIT });
      assert.equal(await save.isDisabled(), true, 'a blank name is no name');
      // Enter in the script is a line break, not a save.
      await dialog.locator('textarea').fill('echo snip-$((40+2))');
      await dialog.locator('textarea').press('End');
      await dialog.locator('textarea').press('Enter');
      await dialog.locator('textarea').type('echo second-line');
      assert.equal(await dialog.locator('textarea').inputValue(), 'echo snip-$((40+2))\necho second-line');
      await dialog.locator('.lint-ok').waitFor({ timeout: WAIT });
      await dialog.locator('input[name="snippet-name"]').fill('answer');
      await save.click();
      await dialog.waitFor({ state: 'detached', timeout: WAIT });
      await page.locator('.toast', { hasText: 'Snippet saved' }).waitFor({ timeout: WAIT });
      await item(page, 'answer').locator('.chip', { hasText: '2 lines' }).waitFor({ timeout: WAIT });

      await page.locator('.page-head input').fill('second-line');
      assert.deepEqual(await page.locator('.snip-item .snip-name').allTextContents(), ['answer']);
      await page.locator('.page-head input').fill('second-line nowhere-else');
      await page.getByText('Nothing matches “second-line nowhere-else”.').waitFor({ timeout: WAIT });
      await page.locator('.page-head input').press('Escape');

      await item(page, 'answer').getByRole('button', { name: 'Run on hosts' }).click();
      const panel = page.locator('.run-panel');
      await panel.locator(`[data-host="${first}"]`).click();
      await panel.locator(`[data-host="${second}"]`).click();
      await panel.getByRole('switch', { name: 'Remember these hosts' }).click();
      await panel.getByRole('button', { name: 'Run · 2' }).click();
      await page.waitForFunction(() => window.__KELVO_TEST__.stores.useUi.getState().tabs.length === 2, null, { timeout: WAIT });
      const opened = await tabs(page);
      assert.deepEqual(
        opened.map((t) => t.hostId),
        [first, second],
      );
      assert.equal(opened[0].group?.title, 'answer');
      assert.equal(opened[0].group?.id, opened[1].group?.id);
      assert.equal(await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().active), opened[0].id);
      for (const tab of opened) {
        await waitStatus(page, tab.id, 'connected');
        await waitScreen(page, tab.id, /^snip-42$/m);
        await waitScreen(page, tab.id, /^second-line$/m);
      }
      await page.locator('.run-side-count', { hasText: '2/2' }).waitFor({ timeout: WAIT });

      await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('snippets'));
      await item(page, 'answer').getByRole('button', { name: 'Run on hosts' }).click();
      await panel.waitFor({ timeout: WAIT });
      for (const id of [first, second]) {
        assert.equal(
          await panel.locator(`[data-host="${id}"] .tick`).getAttribute('aria-checked'),
          'true',
          'remembered host ticked',
        );
      }
      assert.equal(await panel.getByRole('switch').getAttribute('aria-checked'), 'true');
      await panel.locator('input').press('Escape');
      await panel.waitFor({ state: 'detached', timeout: WAIT });
    },
  },
  {
    name: 'snippets: insert one from the side panel, save a history command, delete a startup snippet',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      const [hostId] = await twoHosts(page, sshd, 'side');
      await openSnippets(page);
      await makeSnippet(page, 'marker', 'echo inserted-not-run');
      const snippetId = await page.evaluate(
        () => window.__KELVO_TEST__.stores.useVault.getState().snapshot.snippets.find((s) => s.name === 'marker').id,
      );
      const tabId = await page.evaluate((id) => window.__KELVO_TEST__.terminal.createTab(id, 'side', null, null), hostId);
      await waitStatus(page, tabId, 'connected');
      await page.evaluate((id) => window.__KELVO_TEST__.stores.useUi.getState().patchTab(id, { side: 'snippets' }), tabId);
      const side = page.locator('.snip-side');
      await side.locator('.snip-card', { hasText: 'marker' }).getByRole('button', { name: 'Insert' }).click();
      await waitScreen(page, tabId, /echo inserted-not-run\s*$/);
      assert.doesNotMatch(await screenText(page, tabId), /^inserted-not-run$/m, 'Insert does not run it');
      // Enter runs the inserted line; then one typed by hand, so the history
      // has a command equal to a snippet (left out) and one to offer.
      await page.evaluate((id) => window.__KELVO_TEST__.terminal.sessionOf(id)?.focus(), tabId);
      await page.keyboard.press('Enter');
      await waitScreen(page, tabId, /^inserted-not-run$/m);
      // History keeps a line only once the terminal has shown it, as it
      // would have for a person typing.
      await page.keyboard.type('echo from-history-e2e');
      await waitScreen(page, tabId, /echo from-history-e2e\s*$/);
      await page.keyboard.press('Enter');
      await waitScreen(page, tabId, /^from-history-e2e$/m);

      // The host runs the snippet on connect.
      await page.evaluate(
        async ([host, snippet]) => {
          const { api, stores } = window.__KELVO_TEST__;
          const view = stores.useVault.getState().snapshot.hosts.find((h) => h.id === host);
          await api.hostSave({
            id: host,
            label: view.label,
            address: view.address,
            port: view.port,
            tags: view.tags,
            auth: { kind: 'inline', username: view.auth.username, password: { action: 'keep' } },
            startup_snippet_id: snippet,
          });
          await stores.useVault.getState().refresh();
        },
        [hostId, snippetId],
      );

      await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('snippets'));
      const row = page.locator('.snip-history-row', { hasText: 'echo from-history-e2e' });
      await row.waitFor({ timeout: WAIT });
      assert.equal(
        await page.locator('.snip-history-row', { hasText: 'echo inserted-not-run' }).count(),
        0,
        "a snippet's own script is not offered",
      );
      await row.getByRole('button', { name: 'Save as snippet' }).click();
      const dialog = page.getByRole('dialog', { name: 'New snippet' });
      assert.equal(await dialog.locator('textarea').inputValue(), 'echo from-history-e2e');
      await dialog.locator('input[name="snippet-name"]').fill('from history');
      await dialog.getByRole('button', { name: 'Save' }).click();
      await item(page, 'from history').waitFor({ timeout: WAIT });
      await row.waitFor({ state: 'detached', timeout: WAIT });

      await item(page, 'marker').locator('.chip.accent', { hasText: 'Runs on connect: 1 host' }).waitFor({ timeout: WAIT });
      await item(page, 'marker').getByRole('button', { name: 'Delete' }).click();
      const confirm = page.getByRole('dialog', { name: 'Delete snippet?' });
      await confirm
        .getByText('“marker” will be deleted. Hosts that run it on connect will stop doing so.')
        .waitFor({ timeout: WAIT });
      await confirm.getByRole('button', { name: 'Delete' }).click();
      await page.locator('.toast', { hasText: 'Snippet deleted' }).waitFor({ timeout: WAIT });
      await item(page, 'marker').waitFor({ state: 'detached', timeout: WAIT });
      await page.waitForFunction(
        (id) =>
          window.__KELVO_TEST__.stores.useVault.getState().snapshot.hosts.find((h) => h.id === id)?.startup_snippet_id === null,
        hostId,
        { timeout: WAIT },
      );
    },
  },
  {
    name: 'snippets: a run on a host that cannot connect fails in its own tab while the other runs',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      const [good] = await twoHosts(page, sshd, 'fail');
      const bad = await saveHost(page, {
        label: 'fail-nobody',
        port: await freePort(),
        username: sshd.password_user,
        password: sshd.password,
      });
      await openSnippets(page);
      await makeSnippet(page, 'uptime check', 'echo still-$((6*7))');
      await item(page, 'uptime check').getByRole('button', { name: 'Run on hosts' }).click();
      const panel = page.locator('.run-panel');
      await panel.locator(`[data-host="${good}"]`).click();
      await panel.locator(`[data-host="${bad}"]`).click();
      await panel.getByRole('button', { name: 'Run · 2' }).click();
      await page.waitForFunction(() => window.__KELVO_TEST__.stores.useUi.getState().tabs.length === 2, null, { timeout: WAIT });
      const [goodTab, badTab] = await tabs(page);
      assert.deepEqual([goodTab.hostId, badTab.hostId], [good, bad], 'tabs in host-list order: fail-a, then fail-nobody');
      await waitStatus(page, badTab.id, 'closed');
      await waitScreen(page, goodTab.id, /^still-42$/m);
    },
  },
];
