// End-to-end cases of a shared terminal as the two users see it: the host signed
// up on one devhost shares an SSH tab, a guest with no account joins from a
// second devhost through the join dialog. Both pages run in one Chromium,
// without WebRTC, so every frame goes through our cloud server's relay.
import assert from 'node:assert/strict';
import { startCloud } from './cloud.mjs';
import { startBrowser, startDevhost } from './harness.mjs';
import { openWith } from './shell_tests.mjs';
import { connectedTab, needSshd, typeLine, waitScreen } from './ssh_tests.mjs';

const EMAIL = 'ann@example.com';
const PASSWORD = 'correct horse battery staple';
const SETTINGS = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark', sharing: true };
// Key derivation at sign-up takes a while on a busy machine.
const SLOW = 45_000;
const WAIT = 15_000;

const step = (text) => process.env.KELVO_E2E_STEPS && console.log(`  # ${text}`);

// The relay path only: the pages never try a direct connection.
const withoutWebRtc = (page) =>
  page.addInitScript(() => {
    delete window.RTCPeerConnection;
  });

async function signUp(page) {
  const failure = await page.evaluate(
    async ([email, password]) => {
      const { api, stores } = window.__KELVO_TEST__;
      try {
        await api.cloudSignUp(email, password);
      } catch (error) {
        return JSON.stringify(error);
      }
      await stores.useVault.getState().refresh();
      return null;
    },
    [EMAIL, PASSWORD],
  );
  assert.equal(failure, null, 'signing up the host');
  await page.waitForFunction(() => window.__KELVO_TEST__.stores.useVault.getState().snapshot.cloud !== null, null, {
    timeout: SLOW,
  });
}

const guestTab = (page) => page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().guests[0] ?? null);

// The guest terminal's whole buffer as text, one line per row.
const guestScreen = (page) =>
  page.evaluate(() => {
    const { stores, sharing } = window.__KELVO_TEST__;
    const tab = stores.useUi.getState().guests[0];
    const session = tab && sharing.guestSession(tab.id);
    if (!session) return '';
    const buffer = session.term.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i += 1) lines.push(buffer.getLine(i)?.translateToString(true) ?? '');
    return lines.join('\n');
  });

async function waitGuestScreen(page, pattern) {
  const deadline = Date.now() + WAIT;
  let text = '';
  while (Date.now() < deadline) {
    text = await guestScreen(page);
    if (pattern.test(text)) return text;
    await page.waitForTimeout(100);
  }
  throw new Error(`the guest's terminal never showed ${pattern}; it shows:\n${text.trimEnd()}`);
}

// The page's policy refuses new Function, so the awaited state is data.
async function waitGuestState(page, state) {
  await page
    .waitForFunction(
      (wanted) => {
        const tab = window.__KELVO_TEST__.stores.useUi.getState().guests[0];
        return !!tab && tab.state === wanted;
      },
      state,
      { timeout: WAIT },
    )
    .catch(async (error) => {
      throw new Error(`waited for the guest tab: ${state}; it is ${JSON.stringify(await guestTab(page))} (${error.message})`);
    });
}

export const tests = [
  {
    timeoutMs: 180_000,
    name: 'sharing: a guest joins through the join dialog, watches live output, types once allowed and not after the host takes the keyboard back',
    async run() {
      const sshd = await needSshd();
      const cloud = await startCloud();
      const host = await startDevhost({ args: cloud.devhostArgs });
      const guest = await startDevhost({ args: cloud.devhostArgs });
      // A browser of its own: the relay sockets carry the cloud fixture's certificate.
      const browser = await startBrowser({ ignoreHTTPSErrors: true });
      const page = await browser.context.newPage();
      const guestPage = await browser.context.newPage();
      try {
        step('The host signs up and opens a terminal on the harness sshd.');
        await withoutWebRtc(page);
        await withoutWebRtc(guestPage);
        await openWith(page, host, SETTINGS);
        await signUp(page);
        const { tabId } = await connectedTab(page, sshd, 'shared');
        await typeLine(page, tabId, 'echo before-$((40+2))');
        await waitScreen(page, tabId, /^before-42\s*$/m);

        step('The host invites from the share panel.');
        await page.getByTestId('share-button').click();
        await page.getByTestId('share-start').click();
        const copy = page.getByTestId('share-copy');
        await copy.waitFor({ timeout: WAIT });
        const link = await copy.getAttribute('data-link');
        assert.match(link, /^https:\/\/127\.0\.0\.1:\d+\/s\/[A-Za-z0-9_-]{22}#[A-Za-z0-9_-]{43}$/);
        await page.keyboard.press('Escape');

        step('The guest, without an account, joins from the new-tab page.');
        await openWith(guestPage, guest, SETTINGS);
        await guestPage.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().openNewTab());
        await guestPage.getByTestId('join-button').click();
        await guestPage.getByTestId('join-link').fill(link);
        await guestPage.getByRole('button', { name: 'Join', exact: true }).click();
        await waitGuestState(guestPage, 'live');
        await guestPage.locator('.guest-pane[data-state="live"]').waitFor({ timeout: WAIT });

        step('The guest sees the screen at the host size, then live output.');
        await waitGuestScreen(guestPage, /^before-42\s*$/m);
        const sizes = await Promise.all([
          page.evaluate((id) => {
            const { term } = window.__KELVO_TEST__.terminal.sessionOf(id);
            return [term.cols, term.rows];
          }, tabId),
          guestPage.evaluate(() => {
            const { stores, sharing } = window.__KELVO_TEST__;
            const { term } = sharing.guestSession(stores.useUi.getState().guests[0].id);
            return [term.cols, term.rows];
          }),
        ]);
        assert.deepEqual(sizes[1], sizes[0], 'the guest terminal has the host terminal size');
        // The host sees its guest under the name from the dictionary.
        await page.waitForFunction(
          (id) => window.__KELVO_TEST__.sharing.useShares.getState().shares[id]?.guests.some((g) => g.name === 'Guest'),
          tabId,
          { timeout: WAIT },
        );
        await typeLine(page, tabId, 'echo live-$((6*7))');
        await waitGuestScreen(guestPage, /^live-42\s*$/m);
        assert.match(await guestPage.getByTestId('guest-who').innerText(), /ann is typing/);

        step('The guest asks for the keyboard and the host allows it.');
        await guestPage.getByTestId('guest-request').click();
        await page.getByTestId('share-bar').getByText('Guest asks for the keyboard').waitFor({ timeout: WAIT });
        await page.getByTestId('share-allow').click();
        await guestPage.getByTestId('guest-who').getByText('You are typing').waitFor({ timeout: WAIT });
        await page.getByTestId('share-bar').getByText('Guest is at the keyboard').waitFor({ timeout: WAIT });

        step("The guest types and the host's shell runs it.");
        await guestPage.locator('.guest-screen').click();
        await guestPage.keyboard.type('echo guest-typed');
        await guestPage.keyboard.press('Enter');
        await waitScreen(page, tabId, /^guest-typed\s*$/m);
        await waitGuestScreen(guestPage, /^guest-typed\s*$/m);

        step('The host takes the keyboard back; what the guest types then goes nowhere.');
        await page.getByTestId('share-take').click();
        await guestPage.getByTestId('guest-who').getByText('ann is typing').waitFor({ timeout: WAIT });
        await guestPage.locator('.guest-screen').click();
        await guestPage.keyboard.type('echo after-take');
        await guestPage.keyboard.press('Enter');
        // A request travels behind anything the guest sent before it, so once the
        // host sees it, keystrokes sent before it would already have been typed.
        await guestPage.getByTestId('guest-request').click();
        await page.getByTestId('share-bar').getByText('Guest asks for the keyboard').waitFor({ timeout: WAIT });
        await typeLine(page, tabId, 'echo marker-$((1+1))');
        const screen = await waitScreen(page, tabId, /^marker-2\s*$/m);
        assert.doesNotMatch(screen, /after-take/, "the host's terminal got keys the guest typed without the keyboard");
      } finally {
        await browser.close().catch(() => {});
        await guest.stop().catch(() => {});
        await host.stop().catch(() => {});
        await cloud.stop().catch(() => {});
      }
    },
  },
];
