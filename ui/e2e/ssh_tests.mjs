// End-to-end cases of SSH terminal tabs: the built front-end in Chromium, the
// real back end through kelvo-devhost, and a real sshd on loopback (the
// harness fixture). Hosts are saved through the page's bridge, as a user's
// host form would save them.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { openWith } from './shell_tests.mjs';
import { descendants, startSshd } from './sshd.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };
const WAIT = 15_000;

// One server for every case here, started by the first case that needs it.
let server = null;
export function sshServer() {
  server ??= startSshd();
  return server;
}

export async function stopSshServer() {
  if (!server) return;
  const started = await server.catch(() => null);
  server = null;
  await started?.stop?.();
}

// Skips the case when this machine cannot run the harness sshd (not root).
export async function needSshd() {
  const sshd = await sshServer();
  if (sshd.unavailable) {
    const error = new Error(`needs the harness sshd: ${sshd.unavailable}`);
    error.skipped = true;
    throw error;
  }
  return sshd;
}

// A loopback port nobody listens on right now.
export function freePort() {
  return new Promise((resolvePort, rejectPort) => {
    const probe = net.createServer();
    probe.once('error', rejectPort);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolvePort(port));
    });
  });
}

// Saves a host through the bridge, as the host form does.
export async function saveHost(page, { label, port, username, password = null, address = '127.0.0.1' }) {
  const id = await page.evaluate(
    async (input) => {
      const { api, stores } = window.__KELVO_TEST__;
      const saved = await api.hostSave(input);
      // As the host form does: the page reloads its snapshot after its own edits.
      await stores.useVault.getState().refresh();
      return saved.id;
    },
    {
      label,
      address,
      port,
      tags: [],
      auth: {
        kind: 'inline',
        username,
        password: password === null ? { action: 'clear' } : { action: 'set', value: password },
      },
    },
  );
  await page.waitForFunction(
    (hostId) => window.__KELVO_TEST__.stores.useVault.getState().snapshot.hosts.some((h) => h.id === hostId),
    id,
    { timeout: WAIT },
  );
  return id;
}

// Makes the server's host key known, through the bridge: a session opened and
// closed with its host-key question answered. Cases that are not about the
// question start from a known server, whatever ran before them.
export async function trustServer(page, hostId) {
  const outcome = await page.evaluate(
    (id) =>
      new Promise((resolveOpen) => {
        const { api, Channel } = window.__KELVO_TEST__;
        const events = new Channel();
        const output = new Channel();
        let session = null;
        const pending = [];
        const timer = setTimeout(() => resolveOpen('no answer within 15 s'), 15_000);
        const onEvent = (event) => {
          if (event.type === 'prompt' && event.prompt.kind === 'host_key') {
            api.sessionReply(session, event.id, { kind: 'accept' }).catch(() => {});
          } else if (event.type === 'connected' || event.type === 'prompt') {
            // Any later question comes after the host key was settled.
            api.sessionClose(session).catch(() => {});
          } else if (event.type === 'closed') {
            clearTimeout(timer);
            resolveOpen(
              event.reason === 'user' || event.reason === 'exited' || event.reason === 'lost' ? 'ok' : JSON.stringify(event),
            );
          }
        };
        events.onmessage = (message) => {
          const event = typeof message === 'string' ? JSON.parse(message) : message;
          if (session === null) pending.push(event);
          else onEvent(event);
        };
        output.onmessage = () => {};
        api.sessionOpen(id, 80, 24, false, events, output).then(
          (sessionId) => {
            session = sessionId;
            for (const event of pending.splice(0)) onEvent(event);
          },
          (error) => {
            clearTimeout(timer);
            resolveOpen(`session_open failed: ${JSON.stringify(error)}`);
          },
        );
      }),
    hostId,
  );
  assert.equal(outcome, 'ok', 'trusting the server');
}

export const openTab = (page, hostId, title = 'e2e', run = null, group = null) =>
  page.evaluate(
    ([id, name, script, runGroup]) => window.__KELVO_TEST__.terminal.createTab(id, name, script, runGroup),
    [hostId, title, run, group],
  );

export const tabState = (page, tabId) =>
  page.evaluate((id) => window.__KELVO_TEST__.stores.useUi.getState().tabs.find((t) => t.id === id) ?? null, tabId);

export async function waitStatus(page, tabId, status, timeout = WAIT) {
  await page.waitForFunction(
    ([id, wanted]) => window.__KELVO_TEST__.stores.useUi.getState().tabs.find((t) => t.id === id)?.status === wanted,
    [tabId, status],
    { timeout },
  );
}

// The terminal's whole buffer as text, one line per row.
export const screenText = (page, tabId) =>
  page.evaluate((id) => {
    const session = window.__KELVO_TEST__.terminal.sessionOf(id);
    if (!session) return '';
    const buffer = session.term.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i += 1) lines.push(buffer.getLine(i)?.translateToString(true) ?? '');
    return lines.join('\n');
  }, tabId);

export async function waitScreen(page, tabId, pattern, timeout = WAIT) {
  const deadline = Date.now() + timeout;
  let text = '';
  while (Date.now() < deadline) {
    text = await screenText(page, tabId);
    if (pattern.test(text)) return text;
    await page.waitForTimeout(100);
  }
  throw new Error(`the terminal never showed ${pattern}; it shows:\n${text.trimEnd()}`);
}

// Typing into the focused terminal, as a user at the keyboard does.
export async function typeLine(page, tabId, line) {
  await page.evaluate((id) => window.__KELVO_TEST__.terminal.sessionOf(id)?.focus(), tabId);
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

// A connected tab on a trusted server with the password saved.
export async function connectedTab(page, sshd, label = 'box') {
  const hostId = await saveHost(page, { label, port: sshd.port, username: sshd.password_user, password: sshd.password });
  await trustServer(page, hostId);
  const tabId = await openTab(page, hostId, label);
  await waitStatus(page, tabId, 'connected');
  // The connection card hands over to the terminal, and the shell's prompt is up.
  await page.getByTestId('conn-card').waitFor({ state: 'detached', timeout: WAIT });
  await waitScreen(page, tabId, /\$ *$/m);
  return { hostId, tabId };
}

// The server-side processes of a tab's session, found through its shell, and
// a function that kills them, so that the connection drops as a lost one does.
async function serverSideOf(page, tabId, sshd) {
  await typeLine(page, tabId, 'echo "session=$PPID"');
  const text = await waitScreen(page, tabId, /^session=(\d+)$/m);
  const sessionPid = Number(/^session=(\d+)$/m.exec(text)[1]);
  // Only a process of this test's own server is ever killed.
  const ours = descendants(sshd.pid);
  const target = ours.find((p) => p.pid === sessionPid);
  assert.ok(target, `pid ${sessionPid} is not below the harness sshd: ${JSON.stringify(ours)}`);
  const monitor = ours.find((p) => p.cmd.includes('[priv]') && descendants(p.pid).some((c) => c.pid === sessionPid));
  return () => {
    // The monitor may end by itself once its session is killed: gone is what is wanted.
    for (const p of [target, monitor]) {
      try {
        if (p) process.kill(p.pid, 'SIGKILL');
      } catch (error) {
        if (error.code !== 'ESRCH') throw error;
      }
    }
  };
}

const dialog = (page) => page.getByRole('dialog');

export const tests = [
  {
    name: 'ssh: a host tab asks about the new host key, connects once trusted and runs echo',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      const hostId = await saveHost(page, {
        label: 'harness',
        port: sshd.port,
        username: sshd.password_user,
        password: sshd.password,
      });
      await page.evaluate((port) => window.__KELVO_TEST__.api.knownHostForget('127.0.0.1', port), sshd.port);

      // Opened from the new-tab page, as a user does.
      await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().openNewTab());
      await page.getByTestId('newtab').locator('.nt-card', { hasText: 'harness' }).first().click();
      const question = dialog(page).filter({ hasText: 'New server' });
      await question.waitFor({ timeout: WAIT });
      await question.getByText(`First connection to 127.0.0.1:${sshd.port}`).waitFor();
      await question.getByText(/^SHA256:/).waitFor();
      await question.getByRole('button', { name: 'Trust and connect' }).click();

      const tabId = await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().active);
      await waitStatus(page, tabId, 'connected');
      await waitScreen(page, tabId, /\$ *$/m);
      await typeLine(page, tabId, 'echo hi');
      await waitScreen(page, tabId, /^hi$/m);
      const known = await page.evaluate(() => window.__KELVO_TEST__.api.knownHosts());
      assert.ok(
        known.some((k) => k.host === '127.0.0.1' && k.port === sshd.port),
        `the trusted key is kept: ${JSON.stringify(known)}`,
      );
      assert.equal(await page.getByTestId('term-closed').count(), 0);
      // The terminal tip floats inside the pane, at a readable width.
      const tip = await page.locator('.term-tip').boundingBox();
      const pane = await page.locator(`.term-tab[data-tab="${tabId}"]`).boundingBox();
      assert.ok(tip && tip.width >= 300 && tip.width <= 420, `tip box ${JSON.stringify(tip)}`);
      assert.ok(
        tip.y >= pane.y && tip.x + tip.width <= pane.x + pane.width,
        `tip ${JSON.stringify(tip)} in ${JSON.stringify(pane)}`,
      );
      // The host was the one the tab was opened on.
      assert.equal((await tabState(page, tabId)).hostId, hostId);
    },
  },
  {
    name: 'ssh: a wrong password shows the retry line, and the right one then signs in',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      const hostId = await saveHost(page, { label: 'no-password', port: sshd.port, username: sshd.password_user });
      await trustServer(page, hostId);
      const tabId = await openTab(page, hostId, 'no-password');
      const ask = dialog(page).filter({ hasText: `Password for ${sshd.password_user}` });
      await ask.waitFor({ timeout: WAIT });
      assert.equal(await ask.getByText('The password was not accepted. Try again.').count(), 0);
      await ask.locator('input.input').fill('certainly-not-the-password');
      await ask.getByRole('button', { name: 'Continue' }).click();

      await ask.getByText('The password was not accepted. Try again.').waitFor({ timeout: WAIT });
      await ask.getByRole('checkbox').uncheck();
      await ask.locator('input.input').fill(sshd.password);
      await ask.getByRole('button', { name: 'Continue' }).click();
      await waitStatus(page, tabId, 'connected');
      const host = await page.evaluate(
        (id) => window.__KELVO_TEST__.stores.useVault.getState().snapshot.hosts.find((h) => h.id === id),
        hostId,
      );
      assert.equal(host.auth.has_password, false, 'a password typed without "Save password" is not kept');
    },
  },
  {
    name: 'ssh: a port nobody listens on fails with the refused hint and no reconnect',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      const port = await freePort();
      const hostId = await saveHost(page, { label: 'closed-port', port, username: 'nobody', password: 'x' });
      const tabId = await openTab(page, hostId, 'closed-port');
      const card = page.getByTestId('conn-card');
      await card.getByText('Could not connect').waitFor({ timeout: WAIT });
      await card.getByText(`nothing listens on port ${port}`, { exact: false }).waitFor();
      await card.getByRole('button', { name: 'Try again' }).waitFor();
      const tab = await tabState(page, tabId);
      assert.equal(tab.status, 'closed');
      assert.equal(tab.closed.reason, 'failed');
      assert.equal(tab.reconnect, null, 'a first attempt that fails is not retried by itself');
    },
  },
  {
    name: 'ssh: killing the server side shows "connection lost" and the tab reconnects',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      const { tabId } = await connectedTab(page, sshd, 'to-kill');
      const kill = await serverSideOf(page, tabId, sshd);

      // The closed view stands for the second before the first reconnect only:
      // what it showed is recorded as it is drawn rather than polled for.
      await page.evaluate(() => {
        const seen = [];
        window.__closedViews = seen;
        const look = () => {
          const view = document.querySelector('[data-testid="term-closed"]');
          if (!view) return;
          const box = view.getBoundingClientRect();
          const entry = {
            title: view.querySelector('.term-closed-title')?.textContent ?? '',
            detail: view.querySelector('.term-closed-detail')?.textContent ?? '',
            buttons: [...view.querySelectorAll('button')].map((b) => b.textContent),
            drawn: box.width > 0 && box.height > 0,
          };
          if (JSON.stringify(seen.at(-1)) !== JSON.stringify(entry)) seen.push(entry);
        };
        new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      kill();

      await waitStatus(page, tabId, 'closed');
      assert.equal((await tabState(page, tabId)).closed.reason, 'lost');
      // The first reconnect comes after a second, by itself.
      await waitStatus(page, tabId, 'connected', 20_000);
      const views = await page.evaluate(() => window.__closedViews);
      assert.ok(
        views.some((v) => v.drawn && v.title === 'Connection lost' && /^Reconnecting in \d s \(attempt 1\)$/.test(v.detail)),
        `the closed view said: ${JSON.stringify(views)}`,
      );
      assert.ok(
        views.some((v) => v.buttons.includes('Stop') && v.buttons.includes('Reconnect')),
        JSON.stringify(views),
      );
      await waitScreen(page, tabId, /— connection lost —[\s\S]*— reconnected —/);
      assert.equal(await page.getByTestId('term-closed').count(), 0);
      await typeLine(page, tabId, 'echo back-again');
      await waitScreen(page, tabId, /^back-again$/m);
    },
  },
  {
    name: 'ssh: a tab lost while the page is offline waits for the network and reconnects when it is back',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      const { tabId } = await connectedTab(page, sshd, 'offline');
      const kill = await serverSideOf(page, tabId, sshd);
      await page.context().setOffline(true);
      try {
        kill();
        await waitStatus(page, tabId, 'closed');
        await page.getByText('No network. Kelvo reconnects as soon as it is back.').waitFor({ timeout: WAIT });
        const parked = await tabState(page, tabId);
        assert.deepEqual(parked.reconnect, { attempt: 1, at: 0, network: true }, JSON.stringify(parked));
      } finally {
        await page.context().setOffline(false);
      }
      await waitStatus(page, tabId, 'connected', 20_000);
      await typeLine(page, tabId, 'echo online-again');
      await waitScreen(page, tabId, /^online-again$/m);
    },
  },
  {
    name: "ssh: a program asking for a password gets the host's stored password offered and typed",
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      // Another host's secret is never offered for this one.
      await saveHost(page, { label: 'other', port: 2, username: 'someone', password: 'other-secret' });
      const { tabId } = await connectedTab(page, sshd, 'asks');
      await typeLine(page, tabId, `printf 'Password: '; read -rs answer; echo; echo "length=\${#answer}"`);
      const offer = page.getByRole('listbox', { name: 'Saved passwords' });
      await offer.waitFor({ timeout: WAIT });
      const saved = offer.getByRole('option').filter({ hasNotText: 'Add password' });
      assert.equal(await saved.count(), 1, "only the host's own password is offered");
      await saved.first().dispatchEvent('mousedown');
      await waitScreen(page, tabId, new RegExp(`^length=${sshd.password.length}$`, 'm'));
      assert.equal(await offer.count(), 0);
    },
  },
  {
    name: 'ssh: a snippet run on two hosts counts 2/2 once both are done',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      await openWith(page, devhost, DONE);
      const hosts = [];
      for (const label of ['run-a', 'run-b']) {
        hosts.push(await saveHost(page, { label, port: sshd.port, username: sshd.password_user, password: sshd.password }));
      }
      await trustServer(page, hosts[0]);
      const group = { id: `run-${Date.now()}`, title: 'uptime check' };
      const tabs = [];
      for (const [i, hostId] of hosts.entries()) {
        tabs.push(await openTab(page, hostId, `run-${i}`, 'echo "ran-on-$((20 + 1))"', group));
      }
      const count = page.locator('.tab .tab-count');
      await count.filter({ hasText: '2/2' }).waitFor({ timeout: 20_000 });
      for (const tabId of tabs) {
        await waitScreen(page, tabId, /^ran-on-21$/m);
        assert.equal((await tabState(page, tabId)).runState, 'done');
      }
      await page.locator('.run-side .run-side-count', { hasText: '2/2' }).waitFor();
    },
  },
  {
    name: 'ssh: a forward added from the popover carries an HTTP request to a server-side listener',
    async run({ page, devhost }) {
      const sshd = await needSshd();
      const web = http.createServer((request, response) => {
        response.setHeader('content-type', 'text/plain');
        response.end(`served ${request.url}`);
      });
      await new Promise((resolveListen) => web.listen(0, '127.0.0.1', resolveListen));
      try {
        const remotePort = web.address().port;
        const localPort = await freePort();
        await openWith(page, devhost, DONE);
        const { tabId } = await connectedTab(page, sshd, 'forwarding');
        await page.getByTestId('tab-tools').getByTitle('Port forwarding').click();
        const panel = page.locator('.fwd-pop');
        await panel.getByRole('button', { name: 'Add a rule' }).click();
        await panel.getByLabel('Address on the server').fill('127.0.0.1');
        await panel.getByLabel('Port on the server').fill(String(remotePort));
        // The platform's word for this machine ("PC" or "computer").
        await panel.getByLabel(/^Port on this (PC|computer)$/).fill(String(localPort));
        await panel.locator('.fwd-actions').getByRole('button', { name: 'Add' }).click();
        await panel.locator('.fwd-state', { hasText: /^Open/ }).waitFor({ timeout: WAIT });

        const body = await new Promise((resolveGet, rejectGet) => {
          const request = http.get({ host: '127.0.0.1', port: localPort, path: '/through-the-tunnel' }, (response) => {
            let text = '';
            response.setEncoding('utf8');
            response.on('data', (chunk) => (text += chunk));
            response.on('end', () => resolveGet(text));
          });
          request.setTimeout(10_000, () => request.destroy(new Error('no answer through the forward')));
          request.on('error', rejectGet);
        });
        assert.equal(body, 'served /through-the-tunnel');
        const host = await page.evaluate((id) => {
          const { useUi, useVault } = window.__KELVO_TEST__.stores;
          const tab = useUi.getState().tabs.find((t) => t.id === id);
          return useVault.getState().snapshot.hosts.find((h) => h.id === tab.hostId);
        }, tabId);
        assert.deepEqual(
          host.forwards.map((f) => [f.local_port, f.remote_host, f.remote_port]),
          [[localPort, '127.0.0.1', remotePort]],
          'the rule is saved on the host',
        );
      } finally {
        web.closeAllConnections?.();
        await new Promise((resolveClose) => web.close(resolveClose));
      }
    },
  },
];
