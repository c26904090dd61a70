// End-to-end case of the forward rules page: a rule made in the editor, opened
// in a background tab of the harness sshd, carrying HTTP, then stopped.
import assert from 'node:assert/strict';
import http from 'node:http';
import { pollUntil } from './harness.mjs';
import { openWith } from './shell_tests.mjs';
import { freePort, needSshd, saveHost, trustServer } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };
const WAIT = 15_000;

function get(port, path) {
  return new Promise((resolveGet, rejectGet) => {
    const request = http.get({ host: '127.0.0.1', port, path }, (response) => {
      let text = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (text += chunk));
      response.on('end', () => resolveGet(text));
    });
    request.setTimeout(10_000, () => request.destroy(new Error('no answer through the forward')));
    request.on('error', rejectGet);
  });
}

export const tests = [
  {
    name: 'forwards: the host picker adds a new host through the host form and comes back with it chosen',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('forwards'));
      const forwards = page.getByTestId('forwards-page');
      await forwards.getByRole('button', { name: 'New rule' }).first().click();
      const editor = page.getByTestId('fwd-editor');
      await editor.getByRole('button', { name: /^PostgreSQL/ }).click();
      await editor.locator('.fwd-host').click();
      const form = page.getByTestId('host-form');

      // Closing the form unsaved gives the editor back as it was: picker open.
      await editor.getByRole('button', { name: 'New host' }).first().click();
      await form.getByRole('heading', { name: 'New host' }).waitFor({ timeout: WAIT });
      assert.equal(await editor.isVisible(), false, 'the form stands in for the editor');
      await form.getByRole('button', { name: 'Close' }).click();
      await form.waitFor({ state: 'detached', timeout: WAIT });
      await editor.getByLabel('Search hosts').waitFor({ timeout: WAIT });

      await editor.getByRole('button', { name: 'New host' }).first().click();
      assert.equal(await form.getByLabel('Group').inputValue(), '', 'no group');
      await form.getByLabel('Address').fill('picked.example');
      await form.getByLabel('Label').fill('fwd-picked-e2e');
      await form.getByRole('button', { name: 'Save', exact: true }).click();
      await form.waitFor({ state: 'detached', timeout: WAIT });
      await editor.locator('.fwd-host', { hasText: 'fwd-picked-e2e' }).waitFor({ timeout: WAIT });
      assert.equal(await editor.getByLabel('Name').inputValue(), 'PostgreSQL', 'the rule kept its input');
      const saved = await page.evaluate(() =>
        window.__KELVO_TEST__.stores.useVault.getState().snapshot.hosts.find((h) => h.label === 'fwd-picked-e2e'),
      );
      assert.equal(saved.group_id, null);
    },
  },
  {
    name: 'forwards: a PostgreSQL preset pointed at a server-side listener opens in a background tab, carries HTTP and stops',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      const web = http.createServer((request, response) => response.end(`served ${request.url}`));
      await new Promise((resolveListen) => web.listen(0, '127.0.0.1', resolveListen));
      try {
        const remotePort = web.address().port;
        const localPort = await freePort();
        await openWith(page, devhost, DONE);
        const hostId = await saveHost(page, {
          label: 'fwd-page-e2e',
          port: sshd.port,
          username: sshd.password_user,
          password: sshd.password,
        });
        await trustServer(page, hostId);
        await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('forwards'));
        const forwards = page.getByTestId('forwards-page');
        await forwards.getByRole('button', { name: 'New rule' }).first().click();
        const editor = page.getByTestId('fwd-editor');
        await editor.locator('.fwd-host').click();
        await editor.getByLabel('Search hosts').fill('fwd-page-e2e');
        await editor.getByLabel('Search hosts').press('Enter');
        await editor.locator('.fwd-host', { hasText: 'fwd-page-e2e' }).waitFor({ timeout: WAIT });

        await editor.getByRole('button', { name: /^PostgreSQL/ }).click();
        assert.equal(await editor.getByLabel('Name').inputValue(), 'PostgreSQL');
        assert.equal(await editor.getByLabel(/^Port on this (PC|computer)$/).inputValue(), '5432', 'the local port follows');
        await editor.getByLabel("Address on the server's side").fill('127.0.0.1');
        await editor.getByLabel('Port there').fill(String(remotePort));
        await editor.getByLabel(/^Port on this (PC|computer)$/).fill(String(localPort));
        await editor.getByRole('button', { name: 'Save and open' }).click();
        await editor.waitFor({ state: 'detached', timeout: WAIT });

        // The tab opened in the background: the page stays in front.
        assert.equal(await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().active), 'home');
        assert.equal(await forwards.isVisible(), true);
        const card = forwards
          .getByTestId('fwd-card')
          .filter({ hasText: 'PostgreSQL' })
          .filter({ hasText: `:${localPort}` });
        await card.getByTestId('fwd-state').filter({ hasText: /^Open/ }).waitFor({ timeout: 30_000 });
        assert.equal(await get(localPort, '/through-the-page'), 'served /through-the-page');

        // The card is a button itself, so its own buttons are found by their text;
        // they show while the pointer is over the card.
        await card.hover();
        await card.locator('button', { hasText: 'Stop' }).click();
        await card.locator('button', { hasText: 'Open' }).waitFor({ timeout: WAIT });
        await assert.rejects(get(localPort, '/after-stop'), /ECONNREFUSED|socket hang up|ECONNRESET/);
      } finally {
        web.closeAllConnections?.();
        await new Promise((resolveClose) => web.close(resolveClose));
      }
    },
  },
  {
    name: 'forwards: a local port taken here is not offered, and a rule moved off it shows open, not the old error',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      // Server and computer are one machine here: the server's port is taken on this side too.
      const web = http.createServer((request, response) => response.end(`served ${request.url}`));
      await new Promise((resolveListen) => web.listen(0, '127.0.0.1', resolveListen));
      try {
        const remotePort = web.address().port;
        await openWith(page, devhost, DONE);
        const hostId = await saveHost(page, {
          label: 'fwd-taken-e2e',
          port: sshd.port,
          username: sshd.password_user,
          password: sshd.password,
        });
        await trustServer(page, hostId);
        await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('forwards'));
        const forwards = page.getByTestId('forwards-page');
        const editor = page.getByTestId('fwd-editor');
        const localField = editor.getByLabel(/^Port on this (PC|computer)$/);
        const newRule = async (label) => {
          await forwards.getByRole('button', { name: 'New rule' }).first().click();
          await editor.locator('.fwd-host').click();
          await editor.getByLabel('Search hosts').fill('fwd-taken-e2e');
          await editor.getByLabel('Search hosts').press('Enter');
          await editor.locator('.fwd-host', { hasText: 'fwd-taken-e2e' }).waitFor({ timeout: WAIT });
          await editor.getByLabel("Address on the server's side").fill('127.0.0.1');
          await editor.getByLabel('Port there').fill(String(remotePort));
          await editor.getByLabel('Name').fill(label);
        };

        // The port offered is asked about first: the one the service holds
        // on this side gives way to a free one above it.
        await newRule('taken-e2e');
        let offeredFirst = '';
        await pollUntil(
          'the offered port to move off the taken one',
          async () => (offeredFirst = await localField.inputValue()) !== String(remotePort),
          WAIT,
        );
        assert.ok(Number(offeredFirst) > remotePort, `offered ${offeredFirst}`);
        // Typed by hand, the taken port stays, and the forward fails there.
        await localField.fill(String(remotePort));
        await editor.getByRole('button', { name: 'Save and open' }).click();
        await editor.waitFor({ state: 'detached', timeout: WAIT });
        const card = forwards.getByTestId('fwd-card').filter({ hasText: 'taken-e2e' });
        const state = card.getByTestId('fwd-state');
        await state.filter({ hasText: /is taken by another app/ }).waitFor({ timeout: 30_000 });

        // The first rule moved to a free port and opened again: open, and it carries.
        const localPort = await freePort();
        await card.hover();
        await card.getByTitle('Edit').click();
        await localField.fill(String(localPort));
        await editor.getByRole('button', { name: 'Save and open' }).click();
        await editor.waitFor({ state: 'detached', timeout: WAIT });
        await state.filter({ hasText: /^Open/ }).waitFor({ timeout: 30_000 });
        assert.equal(await get(localPort, '/moved'), 'served /moved');

        // No rule holds the port now, but it was found taken: the next rule
        // for the same service is offered another.
        await newRule('second-e2e');
        const offered = await localField.inputValue();
        assert.notEqual(offered, String(remotePort), 'the port found taken was offered again');
        assert.ok(Number(offered) > remotePort, `offered ${offered}`);
      } finally {
        web.closeAllConnections?.();
        await new Promise((resolveClose) => web.close(resolveClose));
      }
    },
  },
];
