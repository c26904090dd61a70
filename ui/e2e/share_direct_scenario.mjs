// The direct path between two real pages, run inside the network namespace
// share_direct_tests.mjs makes: the guest joins over the relay, both sides
// move onto the data channel, output and keystrokes cross it, and a lost
// channel brings them back to the relay with a fresh screen.
import assert from 'node:assert/strict';
import { guestText, join, openFixture, shareLocalTab, typeOnHost, until, waitGuestState } from './share_tests.mjs';

const WAIT = 40_000;

const hostSees = (host, tabId) =>
  host.evaluate((id) => window.__KELVO_TEST__.sharing.useShares.getState().shares[id]?.guests[0]?.direct ?? false, tabId);
const guestDirect = (guest, id) =>
  guest.evaluate((g) => window.__KELVO_TEST__.stores.useUi.getState().guests.find((t) => t.id === g)?.direct ?? false, id);

async function main() {
  const fixture = await openFixture({ direct: true });
  try {
    const { host, guest } = fixture;
    const { tabId, link } = await shareLocalTab(host);
    const guestId = await join(guest, link);
    await waitGuestState(guest, guestId, 'live');
    await until('the guest to go direct', () => guestDirect(guest, guestId), WAIT);
    await until('the host to show the guest as direct', () => hostSees(host, tabId), WAIT);
    await typeOnHost(host, tabId, 'echo over-the-channel\r');
    await until(
      'the output over the channel',
      async () => (await guestText(guest, guestId)).includes('over-the-channel\n'),
      WAIT,
    );

    // The guest loses its channel: both sides return to the relay and the
    // guest redraws from the host's next screen.
    await guest.evaluate((g) => window.__KELVO_TEST__.sharing.guestSession(g).lostDirect(), guestId);
    await until('the host to show the guest as relayed', async () => !(await hostSees(host, tabId)), WAIT);
    assert.equal(await guestDirect(guest, guestId), false);
    await typeOnHost(host, tabId, 'echo back-on-the-relay\r');
    await until('the output over the relay', async () => (await guestText(guest, guestId)).includes('back-on-the-relay\n'), WAIT);
    assert.match(await guestText(guest, guestId), /over-the-channel/, 'the fresh screen keeps what was shown before');
  } finally {
    await fixture.close();
  }
}

main().then(
  () => {
    console.log('DIRECT_OK');
    process.exit(0);
  },
  (error) => {
    console.log(`DIRECT_FAILED ${error.stack ?? error.message}`);
    process.exit(1);
  },
);
