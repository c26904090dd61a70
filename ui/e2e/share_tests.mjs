// End-to-end cases of a shared terminal over our own cloud server's relay:
// two devhosts (the host signed up, the guest with no account), one Chromium
// with two pages, and scripted Node peers where a case needs a guest that
// records what the relay hands it. The direct path is taken away in both
// pages, so everything goes through the relay.
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { readFileSync } from 'node:fs';
import WebSocket from 'ws';
import { startCloud } from './cloud.mjs';
import { pollUntil, startBrowser, startDevhost } from './harness.mjs';
import { openWith } from './shell_tests.mjs';

const EMAIL = 'hana@example.com';
const PASSWORD = 'correct horse battery staple';
const SETTINGS = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark', sharing: true };
// Key derivation, a shell start and a few MiB of output on a busy machine.
const SLOW = 45_000;

const step = (text) => process.env.KELVO_E2E_STEPS && console.log(`  # ${text}`);

export const until = (what, probe, timeoutMs = SLOW) => pollUntil(what, probe, timeoutMs);

// ---- the two sides ------------------------------------------------------------

// `direct` leaves WebRTC in both pages, with a STUN address on loopback;
// `secondGuest` adds a second guest page on a devhost of its own.
export async function openFixture({ direct = false, secondGuest = false } = {}) {
  const cloud = await startCloud();
  const opened = [];
  const fixture = {
    cloud,
    async close() {
      for (const thing of opened.reverse()) await thing.close().catch(() => {});
      await cloud.stop();
    },
  };
  try {
    const hostDevhost = await startDevhost({ args: cloud.devhostArgs });
    opened.push({ close: () => hostDevhost.stop() });
    const guestDevhost = await startDevhost({ args: cloud.devhostArgs });
    opened.push({ close: () => guestDevhost.stop() });
    // Plain host candidates, so the direct case does not lean on mDNS name
    // resolution inside the test's network namespace.
    const extraArgs = direct ? ['--disable-features=WebRtcHideLocalIpsWithMdns'] : [];
    const browser = await startBrowser({ ignoreHTTPSErrors: true, extraArgs });
    opened.push(browser);
    fixture.host = await browser.context.newPage();
    fixture.guest = await browser.context.newPage();
    const pages = [
      [fixture.host, hostDevhost],
      [fixture.guest, guestDevhost],
    ];
    if (secondGuest) {
      const secondDevhost = await startDevhost({ args: cloud.devhostArgs });
      opened.push({ close: () => secondDevhost.stop() });
      fixture.guest2 = await browser.context.newPage();
      pages.push([fixture.guest2, secondDevhost]);
    }
    for (const [page] of pages) {
      if (direct)
        await page.addInitScript(() => {
          window.kelvoIceServers = [{ urls: 'stun:127.0.0.1:3478' }];
        });
      else
        await page.addInitScript(() => {
          delete window.RTCPeerConnection;
        });
    }
    for (const [page, devhost] of pages) await openWith(page, devhost, SETTINGS);
    step('The host signs up.');
    await fixture.host.evaluate(
      async ([email, password]) => {
        const { api, stores } = window.__KELVO_TEST__;
        await api.cloudSignUp(email, password);
        await stores.useVault.getState().refresh();
      },
      [EMAIL, PASSWORD],
    );
    return fixture;
  } catch (error) {
    await fixture.close();
    throw error;
  }
}

// The host opens a local terminal tab and shares it: the tab id and the invitation.
export async function shareLocalTab(host) {
  const tabId = await host.evaluate(() => window.__KELVO_TEST__.sharing.openLocalTab());
  await until('the local terminal to connect', () =>
    host.evaluate(
      (id) => window.__KELVO_TEST__.stores.useUi.getState().tabs.find((t) => t.id === id)?.status === 'connected',
      tabId,
    ),
  );
  const failure = await host.evaluate(async (id) => {
    const { sharing, terminal } = window.__KELVO_TEST__;
    return sharing.startSharing(id, terminal.sessionOf(id));
  }, tabId);
  assert.equal(failure, null, `sharing did not start: ${JSON.stringify(failure)}`);
  const link = await host.evaluate((id) => window.__KELVO_TEST__.sharing.useShares.getState().shares[id]?.link, tabId);
  assert.match(link, /^https:\/\/127\.0\.0\.1:\d+\/s\/[A-Za-z0-9_-]{22}#[A-Za-z0-9_-]{43}$/);
  return { tabId, link };
}

export const typeOnHost = (host, tabId, text) =>
  host.evaluate(([id, t]) => window.__KELVO_TEST__.terminal.sessionOf(id).type(t), [tabId, text]);

// Every line of a terminal's buffer, or of its viewport alone: the host's tab
// ({ tab }) or a guest session's own terminal ({ guest }).
const termText = (page, which, viewport) =>
  page.evaluate(
    ([w, v]) => {
      const t = window.__KELVO_TEST__;
      const term = w.tab ? t.terminal.sessionOf(w.tab).term : t.sharing.guestSession(w.guest).term;
      const b = term.buffer.active;
      const from = v ? b.viewportY : 0;
      const to = v ? b.viewportY + term.rows : b.length;
      const lines = [];
      for (let i = from; i < to; i += 1) lines.push(b.getLine(i)?.translateToString(true) ?? '');
      return lines.join('\n');
    },
    [which, viewport],
  );
const hostText = (host, tabId, viewport = false) => termText(host, { tab: tabId }, viewport);
export const guestText = (guest, guestId, viewport = false) => termText(guest, { guest: guestId }, viewport);

// The guest page opens the invitation: its guest tab's id.
export async function join(guest, link) {
  return guest.evaluate((l) => {
    const { sharing, stores } = window.__KELVO_TEST__;
    sharing.joinInvitation(l);
    return stores.useUi.getState().guests.at(-1)?.id;
  }, link);
}

const guestTab = (guest, id) =>
  guest.evaluate((g) => window.__KELVO_TEST__.stores.useUi.getState().guests.find((t) => t.id === g) ?? null, id);

export async function waitGuestState(guest, id, state) {
  return until(`guest tab ${id} to be ${state}`, async () => {
    const tab = await guestTab(guest, id);
    return tab?.state === state ? tab : null;
  });
}

// A shared local tab with a guest already live on it.
async function shareWithLiveGuest({ host, guest }) {
  const { tabId, link } = await shareLocalTab(host);
  const gid = await join(guest, link);
  await waitGuestState(guest, gid, 'live');
  return { tabId, gid };
}

const shareBehind = (host, tabId) => host.evaluate((id) => window.__KELVO_TEST__.sharing.shareBehind(id), tabId);

const closeGuest = (guest, id) => guest.evaluate((g) => window.__KELVO_TEST__.sharing.closeGuest(g), id);

const relayRooms = async (cloud) => (await cloud.control('/_test/share/rooms')).rooms;

// A guest types `text` as one frame, so that a relay resending that frame
// would run the whole line again; resolves once it has left.
const sendFrame = (page, guestId, text) =>
  page.evaluate(
    ([g, t]) => {
      const session = window.__KELVO_TEST__.sharing.guestSession(g);
      session.send(1, new TextEncoder().encode(t));
      return session.flushed();
    },
    [guestId, text],
  );

// ---- a scripted guest in Node -------------------------------------------------

const LABELS = { host: new TextEncoder().encode('kelvo-share-v2-host'), guest: new TextEncoder().encode('kelvo-share-v2-guest') };

function parseLink(link) {
  const [, room, key] = /\/s\/([A-Za-z0-9_-]{22})#([A-Za-z0-9_-]{43})$/.exec(link);
  return { room, key: Buffer.from(key, 'base64url') };
}

// A guest that speaks the protocol itself and records, in order, every message
// it opened and the close code it got.
async function scriptedGuest(cloud, link, name) {
  const { room, key: raw } = parseLink(link);
  const key = await webcrypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
  const socket = new WebSocket(`${cloud.address.replace('https', 'wss')}/v1/share/${room}/guest`, {
    ca: readFileSync(cloud.caFile),
  });
  const events = [];
  let chain = Promise.resolve();
  let seq = 0;
  // The party this guest seals into its frames: 64 random bits, never 0.
  const party = webcrypto.getRandomValues(new Uint8Array(8));
  party[0] |= 1;
  socket.on('message', (data, binary) => {
    if (!binary) return;
    chain = chain
      .then(async () => {
        const plain = new Uint8Array(
          await webcrypto.subtle.decrypt(
            { name: 'AES-GCM', iv: data.subarray(0, 12), additionalData: LABELS.host },
            key,
            data.subarray(12),
          ),
        );
        // Type, number and party come before the body.
        const body = Buffer.from(plain.subarray(17));
        events.push(plain[0] === 2 ? JSON.parse(body.toString('utf8')) : { k: 'bytes', n: body.length });
      })
      .catch((error) => events.push({ k: 'unopened', error: error.message }));
  });
  const closed = new Promise((resolve) => socket.on('close', (code) => resolve(code)));
  closed.then((code) => {
    chain = chain.then(() => events.push({ k: 'close', code }));
  });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  const send = async (type, body) => {
    const plain = new Uint8Array(17 + body.length);
    plain[0] = type;
    new DataView(plain.buffer).setBigUint64(1, BigInt(++seq));
    plain.set(party, 9);
    plain.set(body, 17);
    const iv = webcrypto.getRandomValues(new Uint8Array(12));
    const sealed = new Uint8Array(
      await webcrypto.subtle.encrypt({ name: 'AES-GCM', iv, additionalData: LABELS.guest }, key, plain),
    );
    socket.send(Buffer.concat([iv, sealed]));
  };
  await send(2, new TextEncoder().encode(JSON.stringify({ k: 'hello', name })));
  return {
    events,
    closed,
    async settled() {
      await closed;
      await chain;
      return events;
    },
    close: () => socket.close(),
  };
}

// ---- the cases ------------------------------------------------------------------

export const tests = [
  {
    timeoutMs: 240_000,
    name: 'sharing over the relay: the guest sees the screen and live output, types with the keyboard, a replayed keystroke runs once',
    async run() {
      const f = await openFixture();
      try {
        const { host, guest, cloud } = f;
        const { tabId, link } = await shareLocalTab(host);
        await typeOnHost(host, tabId, 'echo before-$((40+2))\r');
        await until('the host to print before-42', async () => (await hostText(host, tabId)).includes('before-42'));

        step('The guest joins and sees the screen, then live output.');
        const gid = await join(guest, link);
        const live = await waitGuestState(guest, gid, 'live');
        assert.equal(live.hostName, 'hana');
        assert.ok(live.me >= 1, `the guest's id is ${live.me}`);
        await until("the host's screen on the guest", async () => (await guestText(guest, gid)).includes('before-42'));
        await typeOnHost(host, tabId, 'echo live-$((50+5))\r');
        await until('live output on the guest', async () => (await guestText(guest, gid)).includes('live-55'));

        step('The guest asks for the keyboard and is allowed.');
        await guest.evaluate((g) => window.__KELVO_TEST__.sharing.guestSession(g).askForKeyboard(), gid);
        await until('the host to see the request', () =>
          host.evaluate(
            ([id, me]) => window.__KELVO_TEST__.sharing.useShares.getState().shares[id]?.guests.find((g) => g.id === me)?.asking,
            [tabId, live.me],
          ),
        );
        await host.evaluate(([id, me]) => window.__KELVO_TEST__.sharing.giveKeyboard(id, me), [tabId, live.me]);
        await until('the guest to hold the keyboard', async () => (await guestTab(guest, gid)).control === live.me);

        // One frame that holds the whole line, so that a replay of it would run it again.
        step('The guest types one line in one frame; the relay sends that frame again.');
        await guest.evaluate((g) => {
          const session = window.__KELVO_TEST__.sharing.guestSession(g);
          session.send(1, new TextEncoder().encode('echo once-$((6*7))\r'));
          return session.flushed();
        }, gid);
        await until('the host to run the line', async () => (await hostText(host, tabId)).includes('once-42'));
        await cloud.control('/_test/share/replay', { guest: live.me, count: 1 });
        await guest.evaluate((g) => {
          const session = window.__KELVO_TEST__.sharing.guestSession(g);
          session.send(1, new TextEncoder().encode('echo after-$((7*7))\r'));
          return session.flushed();
        }, gid);
        await until('the line typed after the replay', async () => (await hostText(host, tabId)).includes('after-49'));
        const runs = (await hostText(host, tabId)).split('\n').filter((line) => line.trim() === 'once-42').length;
        assert.equal(runs, 1, 'the replayed keystroke frame ran again');
        await until('the guest typing on its own screen', async () => (await guestText(guest, gid)).includes('after-49'));

        step('The host takes the keyboard back; the guest sends nothing more.');
        await host.evaluate((id) => window.__KELVO_TEST__.sharing.takeKeyboardBack(id), tabId);
        await until('the guest to lose the keyboard', async () => (await guestTab(guest, gid)).control === 0);
        const sentBefore = (await relayRooms(cloud))[0].guests.find((g) => g.id === live.me).to_host;
        await guest.evaluate((g) => {
          const session = window.__KELVO_TEST__.sharing.guestSession(g);
          session.term.input('echo held-$((1+1))\r', true);
          return session.flushed();
        }, gid);
        await typeOnHost(host, tabId, 'echo host-again-$((2+2))\r');
        await until("the host's own line on the guest", async () => (await guestText(guest, gid)).includes('host-again-4'));
        const sentAfter = (await relayRooms(cloud))[0].guests.find((g) => g.id === live.me).to_host;
        assert.equal(sentAfter, sentBefore, 'the guest sent frames without the keyboard');
        assert.ok(!(await hostText(host, tabId)).includes('held-2'));
      } finally {
        await f.close();
      }
    },
  },
  {
    timeoutMs: 240_000,
    name: 'a hostile relay that relabels, repeats and reverses frames types nothing twice or out of order, and hands no guest what was meant for another',
    async run() {
      const f = await openFixture({ secondGuest: true });
      try {
        const { host, guest: ann, guest2: bob, cloud } = f;
        const { tabId, link } = await shareLocalTab(host);
        const annTab = await join(ann, link);
        const a = (await waitGuestState(ann, annTab, 'live')).me;
        const bobTab = await join(bob, link);
        const b = (await waitGuestState(bob, bobTab, 'live')).me;
        assert.notEqual(a, b);
        const hostRuns = async (line) => (await hostText(host, tabId)).split('\n').filter((l) => l.trim() === line).length;
        const hostRan = (line) => until(`the host to print ${line}`, async () => (await hostRuns(line)) > 0);
        const give = async (me, page, tab) => {
          await host.evaluate(([id, g]) => window.__KELVO_TEST__.sharing.giveKeyboard(id, g), [tabId, me]);
          await until(`guest ${me} to hold the keyboard`, async () => (await guestTab(page, tab)).control === me);
        };

        step("Ann types one line in one frame; the relay sends it again as Bob's while Bob has the keyboard.");
        await give(a, ann, annTab);
        await sendFrame(ann, annTab, 'echo one-$((1+1))\r');
        await hostRan('one-2');
        await give(b, bob, bobTab);
        await cloud.control('/_test/share/replay', { guest: a, count: 1, as: b });
        await sendFrame(bob, bobTab, 'echo two-$((1+2))\r');
        // Bob's own line, or Ann's running a second time: whichever comes first.
        await until(
          "Bob's line or Ann's again at the host",
          async () => (await hostRuns('two-3')) > 0 || (await hostRuns('one-2')) > 1,
        );
        assert.equal(await hostRuns('one-2'), 1, "Ann's line relabelled as Bob's ran again");

        step("The relay repeats Bob's line, then hands on his next two lines in reverse order.");
        await cloud.control('/_test/share/replay', { guest: b, count: 1 });
        await cloud.control('/_test/share/reverse', { guest: b, count: 2 });
        await sendFrame(bob, bobTab, 'echo first-$((2+2))\r');
        await sendFrame(bob, bobTab, 'echo second-$((2+3))\r');
        await hostRan('second-5');
        await sendFrame(bob, bobTab, 'echo last-$((2+4))\r');
        await hostRan('last-6');
        assert.deepEqual(
          await Promise.all(['one-2', 'two-3', 'first-4', 'second-5', 'last-6'].map(hostRuns)),
          [1, 1, 0, 1, 1],
          'lines run by the host: a relabelled or repeated frame ran again, or a late one ran after a later line',
        );

        step("The host declines Ann's request; the relay hands that answer to Bob, who asked too.");
        await host.evaluate((id) => window.__KELVO_TEST__.sharing.takeKeyboardBack(id), tabId);
        await until('Bob to lose the keyboard', async () => (await guestTab(bob, bobTab)).control === 0);
        for (const [page, tab] of [
          [ann, annTab],
          [bob, bobTab],
        ])
          await page.evaluate((g) => window.__KELVO_TEST__.sharing.guestSession(g).askForKeyboard(), tab);
        await until('both requests at the host', () =>
          host.evaluate(
            ([id, ids]) =>
              ids.every(
                (g) => window.__KELVO_TEST__.sharing.useShares.getState().shares[id]?.guests.find((x) => x.id === g)?.asking,
              ),
            [tabId, [a, b]],
          ),
        );
        await host.evaluate(([id, g]) => window.__KELVO_TEST__.sharing.denyKeyboard(id, g), [tabId, a]);
        await until('Ann to read the refusal', async () => (await guestTab(ann, annTab)).asked === false);
        await cloud.control('/_test/share/replay', { guest: a, direction: 'to_guest', count: 1, as: b });
        await typeOnHost(host, tabId, 'echo mark-$((3+4))\r');
        await until("the host's line after the handed-on refusal on Bob's screen", async () =>
          (await guestText(bob, bobTab)).includes('mark-7'),
        );
        assert.equal((await guestTab(bob, bobTab)).asked, true, 'Bob took the refusal meant for Ann');
        const bobToasts = await bob.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().toasts.map((t) => t.text));
        assert.ok(!bobToasts.includes('The host declined the request'), `Bob's toasts: ${bobToasts.join(' | ')}`);
      } finally {
        await f.close();
      }
    },
  },
  {
    timeoutMs: 240_000,
    name: "relay close codes end the guest with their texts; a wrong key stays joining; the host's end comes before the close",
    async run() {
      const f = await openFixture();
      try {
        const { host, guest, cloud } = f;
        const { tabId, link } = await shareLocalTab(host);

        step('A link with another key: the guest stays joining.');
        const { key } = parseLink(link);
        key[0] ^= 1;
        const wrong = link.replace(/#.*$/, `#${key.toString('base64url')}`);
        const wrongId = await join(guest, wrong);
        const wrongGuest = await until("the wrong key's hello at the host", async () =>
          (await relayRooms(cloud))[0].guests.find((g) => g.to_host >= 1),
        );
        await host.evaluate((id) => window.__KELVO_TEST__.sharing.shareSettled(id), tabId);
        const named = await host.evaluate(
          ([id, g]) => window.__KELVO_TEST__.sharing.useShares.getState().shares[id].guests.find((x) => x.id === g)?.name,
          [tabId, wrongGuest.id],
        );
        assert.equal(named, '', 'a hello under the wrong key was taken');
        assert.equal((await guestTab(guest, wrongId)).state, 'joining');
        // Some seconds on, still joining, the guest says the link may be wrong.
        const told = await until('the word that the link may be wrong', async () => {
          const tab = await guestTab(guest, wrongId);
          return tab.unanswered ? tab : null;
        });
        assert.equal(told.state, 'joining');
        await closeGuest(guest, wrongId);

        step('Each forced close code ends the guest with its text.');
        const cases = [
          [4000, 'guest.ended.stopped'],
          [4001, 'guest.ended.full'],
          [4004, 'guest.ended.missing'],
          [4008, 'guest.ended.slow'],
          [4321, 'guest.ended.lost'],
          [0, 'guest.ended.lost'],
        ];
        for (const [code, ended] of cases) {
          const gid = await join(guest, link);
          const live = await waitGuestState(guest, gid, 'live');
          await cloud.control('/_test/share/close', { guest: live.me, code });
          const tab = await waitGuestState(guest, gid, 'ended');
          assert.equal(tab.ended, ended, `close code ${code}`);
          await closeGuest(guest, gid);
        }

        step('A room at its guest limit refuses the next guest.');
        await until('the earlier guests to leave the room', async () => (await relayRooms(cloud))[0].guests.length === 0);
        await cloud.control('/_test/settings', { relay_guest_limit: 1 });
        const first = await scriptedGuest(cloud, link, 'first');
        await until('the scripted guest to get its init', () => first.events.find((e) => e.k === 'init'));
        const full = await join(guest, link);
        assert.equal((await waitGuestState(guest, full, 'ended')).ended, 'guest.ended.full');
        await closeGuest(guest, full);
        first.close();
        await first.closed;
        await cloud.control('/_test/settings', { relay_guest_limit: 8 });

        step('The host stops: end, then the close, on a scripted guest; the page guest reads the stop.');
        const recorder = await scriptedGuest(cloud, link, 'recorder');
        await until('the recorder to get its init', () => recorder.events.find((e) => e.k === 'init'));
        const gid = await join(guest, link);
        await waitGuestState(guest, gid, 'live');
        await host.evaluate((id) => window.__KELVO_TEST__.sharing.stopSharing(id), tabId);
        const events = await recorder.settled();
        const tail = events.filter((e) => e.k === 'end' || e.k === 'close');
        assert.deepEqual(tail, [{ k: 'end' }, { k: 'close', code: 4000 }]);
        assert.equal((await waitGuestState(guest, gid, 'ended')).ended, 'guest.ended.stopped');
        await closeGuest(guest, gid);

        step('The invitation of a stopped share reads as out of date.');
        const late = await join(guest, link);
        assert.equal((await waitGuestState(guest, late, 'ended')).ended, 'guest.ended.missing');
      } finally {
        await f.close();
      }
    },
  },
  {
    timeoutMs: 240_000,
    name: 'a stalled relay puts the host behind; once it drains the guest gets a fresh screen',
    async run() {
      const f = await openFixture();
      try {
        const { host, guest, cloud } = f;
        const { tabId, gid } = await shareWithLiveGuest(f);

        step("The relay stops reading the host's socket; the host prints until its buffer passes 2 MiB.");
        await cloud.control('/_test/share/stall', { guest: 0, stalled: true });
        await until('the relay to stall the host', async () => (await relayRooms(cloud))[0].host_stalled);
        await typeOnHost(host, tabId, 'yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c 60000000; echo\r');
        await until('the host to fall behind', () => shareBehind(host, tabId), 120_000);
        await typeOnHost(host, tabId, '\x03');

        step('The relay reads again; the host catches up and the guest redraws from the screen.');
        await cloud.control('/_test/share/stall', { guest: 0, stalled: false });
        await until('the host to catch up', async () => !(await shareBehind(host, tabId)), 120_000);
        // The output the guest missed is not replayed: only the host's screen,
        // sent afresh, makes the two viewports the same again.
        await until(
          'the same viewport on both',
          async () => (await guestText(guest, gid, true)).trimEnd() === (await hostText(host, tabId, true)).trimEnd(),
          120_000,
        );
        await typeOnHost(host, tabId, 'echo fresh-$((8*8))\r');
        await until('live output after the fresh screen', async () => (await guestText(guest, gid, true)).includes('fresh-64'));
      } finally {
        await f.close();
      }
    },
  },
  {
    timeoutMs: 240_000,
    name: 'a guest page too busy to draw holds the relay back; once it draws again it catches up with the host',
    async run() {
      const f = await openFixture();
      try {
        const { host, guest, cloud } = f;
        const { tabId, gid } = await shareWithLiveGuest(f);

        step("The guest's page is busy for 30 s; its socket reads ahead only so far, then the relay queues.");
        const busy = guest.evaluate(() => {
          const end = Date.now() + 30_000;
          while (Date.now() < end);
        });
        // Not left to fail unheard should the case end before it does.
        busy.catch(() => {});
        await typeOnHost(host, tabId, 'yes 0123456789abcdefghijklmnopqrstuvwxyz | head -c 1000000000; echo\r');
        // Past 1 MiB queued for a guest the relay stops reading the host.
        await until(
          'the relay to hold the host for the busy guest',
          async () => (await relayRooms(cloud))[0].host_paused,
          25_000,
        );
        await typeOnHost(host, tabId, '\x03');
        await busy;

        step('The guest draws again; the host catches up and the two screens meet.');
        await until('the host to catch up', async () => !(await shareBehind(host, tabId)), 120_000);
        await typeOnHost(host, tabId, 'echo caught-$((6*7))\r');
        await until(
          'the same viewport on both',
          async () => {
            const text = (await hostText(host, tabId, true)).trimEnd();
            return text.includes('caught-42') && (await guestText(guest, gid, true)).trimEnd() === text;
          },
          120_000,
        );
      } finally {
        await f.close();
      }
    },
  },
  {
    timeoutMs: 180_000,
    name: 'an AI question leaves with its secrets redacted; Enter places the answer, a second Enter runs it',
    async run() {
      const f = await openFixture();
      try {
        const { host, cloud } = f;
        const answer = { suggestions: [{ command: 'echo ai-$((3*3))', explanation: 'Prints nine', danger: false }] };
        await cloud.control('/_test/settings', { ai_answer: JSON.stringify(answer) });
        const tabId = await host.evaluate(() => window.__KELVO_TEST__.sharing.openLocalTab());
        await until('the local terminal to connect', () =>
          host.evaluate(
            (id) => window.__KELVO_TEST__.stores.useUi.getState().tabs.find((t) => t.id === id)?.status === 'connected',
            tabId,
          ),
        );
        // The line typed next must start at a prompt the engine has seen: the
        // shell's computed marker, then a prompt printed after it.
        await typeOnHost(host, tabId, 'echo password=hunter2hunter2; echo ready-$((2+3))\r');
        await until('the secret on the screen and the prompt after it', async () => {
          const lines = (await hostText(host, tabId)).split('\n');
          const at = lines.findIndex((line) => line.trim() === 'ready-5');
          return at > 0 && lines[at - 1].trim() === 'password=hunter2hunter2' && (lines[at + 1] ?? '').trim() !== '';
        });
        await cloud.control('/_test/log', {}, 'DELETE');

        step('The user types a line holding a token and asks with Ctrl+Enter.');
        await host.locator('.xterm-helper-textarea').first().focus();
        // A line that does nothing harmful should it run after all.
        await host.keyboard.type('echo -H "Authorization: Bearer abcDEF123456ghiJKL" fetch the report');
        // Ctrl+Enter asks only while the ask entry is shown; before it the key goes to the shell.
        await until('the ask entry', () =>
          host.evaluate(
            (id) => window.__KELVO_TEST__.stores.useSuggestions.getState().byTab[id]?.items?.[0]?.kind === 'ask',
            tabId,
          ),
        );
        await host.keyboard.press('Control+Enter');
        const asked = await until('the AI question at the server', async () =>
          (await cloud.control('/_test/log', {}, 'GET')).find((r) => r.target === '/v1/ai/suggest'),
        ).catch(async (error) => {
          const state = await host.evaluate((id) => {
            const t = window.__KELVO_TEST__;
            return {
              suggest: t.stores.useSuggestions.getState().byTab[id] ?? null,
              cloud: t.stores.useVault.getState().snapshot.cloud,
            };
          }, tabId);
          const screen = (await hostText(host, tabId)).trimEnd().split('\n').slice(-4).join(' | ');
          throw new Error(
            `${error.message}; popup ${JSON.stringify(state.suggest)}; account ${JSON.stringify(state.cloud)}; screen ${screen}`,
          );
        });
        const body = JSON.parse(asked.body);
        assert.match(body.line, /^echo -H "Authorization: Bearer \[REDACTED\]" fetch the report$/);
        assert.match(body.context, /password=\[REDACTED\]/);
        assert.ok(!asked.body.includes('abcDEF123456ghiJKL') && !asked.body.includes('hunter2hunter2'), asked.body);

        step('Enter places the answer; a second Enter runs it.');
        await until('the AI entry in the list', () =>
          host.evaluate(
            (id) => window.__KELVO_TEST__.stores.useSuggestions.getState().byTab[id]?.items?.[0]?.kind === 'ai',
            tabId,
          ),
        );
        await host.keyboard.press('Enter');
        await until('the command on the line', async () => (await hostText(host, tabId)).includes('echo ai-$((3*3))'));
        assert.ok(
          !(await hostText(host, tabId)).split('\n').some((line) => line.trim() === 'ai-9'),
          'the first Enter ran the command',
        );
        await host.keyboard.press('Enter');
        await until('the command to run', async () =>
          (await hostText(host, tabId)).split('\n').some((line) => line.trim() === 'ai-9'),
        );
      } finally {
        await f.close();
      }
    },
  },
];
