// End-to-end cases of the cloud account: two devices (two devhosts with two
// data folders) against our own cloud server, through the real back end.
import assert from 'node:assert/strict';
import { startCloud } from './cloud.mjs';
import { startDevhost } from './harness.mjs';
import { openWith } from './shell_tests.mjs';

const EMAIL = 'ada@example.com';
const PASSWORD = 'correct horse battery staple';
const FIRST_RUN = { setupDone: true, welcomed: false, locale: 'en', theme: 'dark' };
// Key derivation and a sync round each take a while on a busy machine.
const SLOW = 45_000;

const snapshotOf = (page) => page.evaluate(() => window.__KELVO_TEST__.stores.useVault.getState().snapshot);

export async function waitForSnapshot(page, what, test) {
  const deadline = Date.now() + SLOW;
  for (;;) {
    const snapshot = await snapshotOf(page);
    if (test(snapshot)) return snapshot;
    if (Date.now() > deadline)
      throw new Error(`waited ${SLOW / 1000} s for ${what}; snapshot: ${JSON.stringify(snapshot.cloud)}`);
    await page.waitForTimeout(200);
  }
}

const pill = (page) => page.getByTestId('account-pill');
const waitTone = (page, tone) => page.locator(`[data-testid="account-pill"][data-tone="${tone}"]`).waitFor({ timeout: SLOW });
const goHome = (page, view) => page.evaluate((v) => window.__KELVO_TEST__.stores.useUi.getState().goHome(v), view);

async function fillSignIn(page, { signUp }) {
  const form = page.getByTestId('sign-in-form');
  await form.waitFor();
  await form.getByTestId('server-status').and(page.locator('[data-state="online"]')).waitFor({ timeout: SLOW });
  if (signUp) await form.getByRole('tab', { name: 'Create account' }).click();
  await form.locator('input[name="email"]').fill(EMAIL);
  await form.locator('input[name="password"]').fill(PASSWORD);
  if (signUp) await form.locator('input[name="password-again"]').fill(PASSWORD);
  await form
    .getByRole('button', { name: signUp ? 'Create account' : 'Sign in', exact: true })
    .last()
    .click();
}

// Holds the page's cloud_sync calls until `release` is called.
export const gateSyncs = (page) =>
  page.evaluate(() => {
    const { api } = window.__KELVO_TEST__;
    const sync = api.cloudSync;
    let open;
    const gate = new Promise((resolve) => {
      open = resolve;
    });
    window.__openSyncGate = () => {
      api.cloudSync = sync;
      open();
    };
    api.cloudSync = async (suffix) => {
      await gate;
      return sync(suffix);
    };
  });

export const renameHost = (page, id, label) =>
  page.evaluate(
    async ([hostId, name]) => {
      const { api } = window.__KELVO_TEST__;
      const host = (await api.snapshot()).hosts.find((h) => h.id === hostId);
      await api.hostSave({
        id: hostId,
        label: name,
        address: host.address,
        auth: { kind: 'inline', username: 'ops', password: { action: 'keep' } },
      });
      await window.__KELVO_TEST__.stores.useVault.getState().refresh();
    },
    [id, label],
  );

async function deviceRows(page) {
  await goHome(page, 'cloud');
  const list = page.getByTestId('devices');
  await list.waitFor({ timeout: SLOW });
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="devices"] .device-row').length === 2, null, {
    timeout: SLOW,
  });
  return list;
}

const step = (text) => process.env.KELVO_E2E_STEPS && console.log(`  # ${text}`);

export const tests = [
  {
    // Seven key derivations on a busy machine.
    timeoutMs: 300_000,
    name: 'two devices: sign-up, sign-in, a kept-both conflict, devices, revoke, e-mail change, deletion, an unreachable server',
    async run({ page }) {
      const cloud = await startCloud();
      const a = await startDevhost({ args: cloud.devhostArgs });
      const b = await startDevhost({ args: cloud.devhostArgs });
      const pageB = await page.context().newPage();
      try {
        // A signs up on the welcome screen.
        step('A signs up on the welcome screen.');
        await openWith(page, a, FIRST_RUN);
        await page.getByTestId('welcome').waitFor();
        await fillSignIn(page, { signUp: true });
        await waitTone(page, 'ok');
        assert.match(await pill(page).innerText(), /Synced/);

        // A host made on A reaches the cloud.
        step('A host made on A reaches the cloud.');
        const host = await page.evaluate(async () => {
          const { api, stores } = window.__KELVO_TEST__;
          const saved = await api.hostSave({
            label: 'alpha',
            address: 'alpha.example',
            auth: { kind: 'inline', username: 'ops', password: { action: 'clear' } },
          });
          await stores.useVault.getState().refresh();
          return saved;
        });
        await waitForSnapshot(page, 'A to send its host', (s) => s.cloud?.pending === 0 && s.cloud?.last_sync_at !== null);

        // B signs in and shows A's host.
        step("B signs in and shows A's host.");
        await openWith(pageB, b, FIRST_RUN);
        await fillSignIn(pageB, { signUp: false });
        await waitTone(pageB, 'ok');
        await waitForSnapshot(pageB, "A's host on B", (s) => s.hosts.some((h) => h.id === host.id));
        await goHome(pageB, 'hosts');
        await pageB.getByText('alpha', { exact: true }).first().waitFor();

        // The same host renamed on both; A's change reaches the cloud first.
        step("The same host renamed on both; A's change reaches the cloud first.");
        await gateSyncs(pageB);
        await renameHost(page, host.id, 'alpha on A');
        await waitForSnapshot(
          page,
          "A's rename sent",
          (s) => s.cloud?.pending === 0 && s.hosts.some((h) => h.label === 'alpha on A'),
        );
        await renameHost(pageB, host.id, 'alpha on B');
        await pageB.evaluate(() => window.__openSyncGate());
        await goHome(pageB, 'cloud');
        await pageB
          .getByTestId('conflicts')
          .getByText(/Both versions are kept/)
          .waitFor({ timeout: SLOW });
        const labels = (
          await waitForSnapshot(pageB, 'the conflict copy on B', (s) => s.hosts.some((h) => h.label.endsWith(' (conflict)')))
        ).hosts.map((h) => h.label);
        assert.equal(labels.filter((l) => l.endsWith(' (conflict)')).length, 1, labels.join(', '));
        await goHome(pageB, 'hosts');
        await pageB
          .getByText(/ \(conflict\)$/)
          .first()
          .waitFor();

        // Both list two devices, each "this device" once.
        step('Both list two devices, each "this device" once.');
        for (const p of [page, pageB]) {
          const list = await deviceRows(p);
          assert.equal(await list.getByText('this device', { exact: true }).count(), 1);
          assert.equal(await list.getByRole('button', { name: 'Revoke access' }).count(), 1);
        }

        // A revokes B; B's next request finds out.
        step("A revokes B; B's next request finds out.");
        const listA = await deviceRows(page);
        await listA.getByRole('button', { name: 'Revoke access' }).click();
        await page.getByRole('dialog').getByRole('button', { name: 'Revoke access' }).click();
        await page.locator('.toast', { hasText: 'Cloud access revoked' }).waitFor();
        await goHome(pageB, 'cloud');
        await pageB.getByTestId('status-card').getByRole('button', { name: 'Sync now' }).click();
        await waitTone(pageB, 'bad');
        assert.match(await pill(pageB).innerText(), /Sync stopped/);
        await pageB.getByTestId('revoked-card').waitFor();
        assert.equal(await pageB.getByTestId('status-card').count(), 0);
        await pageB.getByTestId('revoked-card').getByRole('button', { name: 'Sign in again' }).click();
        await pageB.getByTestId('cloud-page').getByTestId('sign-in-form').waitFor({ timeout: SLOW });

        // A changes its e-mail.
        step('A changes its e-mail.');
        await goHome(page, 'cloud');
        await page.getByRole('button', { name: 'Change', exact: true }).click();
        const dialog = page.getByRole('dialog', { name: 'Change e-mail' });
        await dialog.locator('input[name="new-email"]').fill('ADA@EXAMPLE.COM');
        assert.equal(await dialog.getByRole('button', { name: 'Change e-mail' }).isDisabled(), true);
        await dialog.locator('input[name="new-email"]').fill('ada.new@example.org');
        await dialog.locator('input[name="password"]').fill('not the password');
        await dialog.getByRole('button', { name: 'Change e-mail' }).click();
        await dialog.getByText('The master password is wrong. The e-mail did not change.').waitFor({ timeout: SLOW });
        await dialog.locator('input[name="password"]').fill(PASSWORD);
        await dialog.getByRole('button', { name: 'Change e-mail' }).click();
        await page.locator('.toast', { hasText: "The account's e-mail is now ada.new@example.org" }).waitFor({ timeout: SLOW });
        await page.getByTestId('account-email').getByText('ada.new@example.org').waitFor();

        // A deletes the account through both dialogs.
        step('A deletes the account through both dialogs.');
        await goHome(page, 'settings');
        const zone = page.getByTestId('delete-account');
        await zone.getByRole('button', { name: 'Delete account' }).click();
        await page.getByRole('dialog', { name: 'Delete the account?' }).getByRole('button', { name: 'Continue' }).click();
        const last = page.getByRole('dialog', { name: 'This cannot be undone' });
        const confirm = last.getByRole('button', { name: 'Delete the account for good' });
        await last.locator('input[name="password"]').fill(PASSWORD);
        for (const word of ['delete', 'DELETE ']) {
          await last.locator('input[name="word"]').fill(word);
          assert.equal(await confirm.isDisabled(), true, `confirm enabled for ${JSON.stringify(word)}`);
        }
        await last.locator('input[name="word"]').fill('DELETE');
        await confirm.click();
        await page.locator('.toast', { hasText: 'The account is deleted.' }).waitFor({ timeout: SLOW });
        await page.locator('[data-testid="account-pill"].off').waitFor();
        assert.match(await pill(page).innerText(), /No sync/);
        assert.equal(await page.getByTestId('delete-account').count(), 0);

        // The server answering 503: B's sign-in form reads offline with its hint.
        step("The server answering 503: B's sign-in form reads offline with its hint.");
        await cloud.control('/_test/script', { status: 503, body: '{"error":"unavailable"}', count: 20 });
        await pageB
          .getByTestId('server-status')
          .getByRole('button', { name: 'Check again' })
          .click()
          .catch(() => {});
        await pageB.evaluate(() => window.dispatchEvent(new Event('focus')));
        await pageB.locator('[data-testid="server-status"][data-state="offline"]').waitFor({ timeout: SLOW });
        await pageB.getByText('Signing in is not possible right now.', { exact: false }).waitFor();
      } finally {
        await pageB.close().catch(() => {});
        await a.stop().catch(() => {});
        await b.stop().catch(() => {});
        await cloud.stop().catch(() => {});
      }
    },
  },
];
