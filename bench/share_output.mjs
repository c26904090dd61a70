// Sharing's cost to the terminal: 100 MiB printed by a local shell into a Kelvo
// tab shared with one guest through our own cloud server's relay, against the
// same tab unshared, in one run. The two alternate for BENCH_ROUNDS rounds
// (default 3) so that a change in the machine's load hits both alike; prints
// the host tab's MB/s per round with the load average beside it, checks after
// every shared round that the guest ends on the host's screen, and prints the
// median ratio (shared / unshared), after one untimed warm-up round.
// BENCH_PROFILE=1 prints where the host page's thread spent the first
// unshared and shared rounds, and the guest page's in the shared one (their
// CPU profiles' top functions), and the CPU
// seconds each process (browsers, devhosts, relay) used in them.
// Run after building the devhost, the cloud fixture and the front-end:
//   node bench/share_output.mjs
import { startCloud } from '../ui/e2e/cloud.mjs';
import { pollUntil as until, startDevhost } from '../ui/e2e/harness.mjs';
import {
  childCpu,
  cpuSince,
  knob,
  LINE,
  load,
  median,
  openKelvoPage,
  sized,
  topFunctions,
  untilShellReads,
} from './browser_bench.mjs';
import { startBareBrowser } from './cdp_browser.mjs';

const TOTAL = sized(100, 2) * 1024 * 1024;
const MB = TOTAL / 1e6;
const ROUNDS = knob('BENCH_ROUNDS', 3, 1);
const PROFILE = process.env.BENCH_PROFILE === '1';
const SETTINGS = { setupDone: true, welcomed: true, locale: 'en', sharing: true, suggestions: false };

// The viewport's text of the host's tab ({ tab }) or of a guest's terminal ({ guest }).
const screenOf = (page, which) =>
  page.evaluate((w) => {
    const t = window.__KELVO_TEST__;
    const term = w.tab ? t.terminal.sessionOf(w.tab).term : t.sharing.guestSession(w.guest).term;
    const b = term.buffer.active;
    const lines = [];
    for (let i = b.viewportY; i < b.viewportY + term.rows; i += 1) lines.push(b.getLine(i)?.translateToString(true) ?? '');
    return lines.join('\n').trimEnd();
  }, which);

// Sharing goes through the relay: the pages have no WebRTC.
const openPage = (context, devhost) =>
  openKelvoPage(context, devhost, SETTINGS, () => {
    delete window.RTCPeerConnection;
  });

const cloud = await startCloud();
const hostDevhost = await startDevhost({ args: cloud.devhostArgs });
const guestDevhost = await startDevhost({ args: cloud.devhostArgs });
// The guest is somebody else's computer: a browser of its own, so that its
// drawing does not share the host page's process and main thread. Neither is
// driven by Playwright, which would be sent every relayed frame.
const browser = await startBareBrowser({ ignoreHTTPSErrors: true });
const guestBrowser = await startBareBrowser({ ignoreHTTPSErrors: true });
try {
  const host = await openPage(browser.context, hostDevhost);
  const guest = await openPage(guestBrowser.context, guestDevhost);
  await host.evaluate(async () => {
    const { api, stores } = window.__KELVO_TEST__;
    await api.cloudSignUp('bench@example.com', 'correct horse battery staple');
    await stores.useVault.getState().refresh();
  });
  await host.bringToFront();
  await host.click('.nav-local');
  await host.waitForSelector('.term-pane[data-status="connected"]', { timeout: 15_000 });
  const tabId = await host.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().active);

  // Seconds for the shell's output to be drawn in the host's tab.
  async function run(label) {
    await host.bringToFront();
    const marker = `BENCH-${label}-DONE`;
    await untilShellReads(host, label);
    await host.keyboard.type(`yes ${LINE} | head -c ${TOTAL}; echo; echo BENCH-$((${label}+0))-DONE`);
    const start = Date.now();
    await host.keyboard.press('Enter');
    await host.waitForFunction(
      (m) => [...document.querySelectorAll('.term-pane:not([hidden]) .xterm-rows > div')].some((r) => r.textContent.includes(m)),
      marker,
      { timeout: 600_000, polling: 100 },
    );
    const seconds = (Date.now() - start) / 1000;
    await host.waitForTimeout(500);
    return seconds;
  }

  // An untimed round first: the first 100 MiB into the tab pays for
  // compiling the widget's code and growing the heap.
  await run(0);
  console.log('warm-up round done (not counted)');

  const ratios = [];
  for (let round = 1; round <= ROUNDS; round++) {
    let unshared;
    if (PROFILE && round === 1) {
      const cpu = childCpu();
      const { result, profile } = await host.profile(() => run(round * 10));
      unshared = result;
      console.log(`host page, unshared round (self time):\n${topFunctions(profile, 12).join('\n')}`);
      console.log(`CPU of the processes, unshared round:\n${cpuSince(cpu)}`);
    } else {
      unshared = await run(round * 10);
    }

    const failure = await host.evaluate(async (id) => {
      const { sharing, terminal } = window.__KELVO_TEST__;
      return sharing.startSharing(id, terminal.sessionOf(id));
    }, tabId);
    if (failure) throw new Error(`sharing did not start: ${JSON.stringify(failure)}`);
    const link = await host.evaluate((id) => window.__KELVO_TEST__.sharing.useShares.getState().shares[id].link, tabId);
    const guestId = await guest.evaluate((l) => {
      const { sharing, stores } = window.__KELVO_TEST__;
      sharing.joinInvitation(l);
      return stores.useUi.getState().guests.at(-1).id;
    }, link);
    await until(
      'the guest to go live',
      () => guest.evaluate((g) => window.__KELVO_TEST__.stores.useUi.getState().guests.find((t) => t.id === g)?.state === 'live', guestId),
      60_000,
    );
    let shared;
    if (PROFILE && round === 1) {
      const cpu = childCpu();
      const { result, profile } = await host.profile(() => guest.profile(() => run(round * 10 + 1)));
      shared = result.result;
      console.log(`host page, shared round (self time):\n${topFunctions(profile, 25).join('\n')}`);
      console.log(`guest page, shared round (self time):\n${topFunctions(result.profile, 25).join('\n')}`);
      console.log(`CPU of the processes, shared round:\n${cpuSince(cpu)}`);
    } else {
      shared = await run(round * 10 + 1);
    }
    // The guest ends on the host's screen, through live output or a fresh one.
    let last = '';
    await until(
      'the guest to end on the host screen',
      async () => {
        const [a, b] = [await screenOf(host, { tab: tabId }), await screenOf(guest, { guest: guestId })];
        last = `host:\n${a}\nguest:\n${b}`;
        return a.includes(`BENCH-${round * 10 + 1}-DONE`) && a === b;
      },
      120_000,
    ).catch((error) => {
      throw new Error(`${error.message}\n${last}`);
    });
    await host.evaluate((id) => window.__KELVO_TEST__.sharing.stopSharing(id), tabId);
    await guest.evaluate((g) => window.__KELVO_TEST__.sharing.closeGuest(g), guestId);

    const sharedRate = MB / shared;
    const unsharedRate = MB / unshared;
    ratios.push(sharedRate / unsharedRate);
    console.log(
      `round ${round}: shared with one relayed guest ${sharedRate.toFixed(1)} MB/s (${shared.toFixed(2)} s), ` +
        `unshared ${unsharedRate.toFixed(1)} MB/s (${unshared.toFixed(2)} s), ratio ${(sharedRate / unsharedRate).toFixed(2)}, ` +
        `guest screen equal, load ${load()}`,
    );
  }
  console.log(`ratio: ${median(ratios).toFixed(2)} (median of ${ROUNDS}; goal >= 0.8)`);
} finally {
  await guestBrowser.close();
  await browser.close();
  await guestDevhost.stop();
  await hostDevhost.stop();
  await cloud.stop();
}
