// Hosts page speed: a catalogue of 5,000 hosts in 200 groups, drawn by the
// hosts page, against a static page holding the very markup the hosts page
// drew (same style sheet, same cards), in one run. Both sides are timed from
// the request to the end of the layout of the cards; they alternate for
// BENCH_ROUNDS rounds (default 7) so that the machine's load hits both alike.
// Prints the median ratio (static time / page time; the goal is at least 0.5),
// then the median time from a search keystroke to the first cards it finds
// (long lists are drawn a slice at a time, as far down as the view reaches)
// and to the last card drawn, each key's median, and the goal for the first
// cards (at most 100 ms, a frame's reach under load). BENCH_PROFILE=1 prints where the page's thread spent one more
// round of keystrokes (self time).
// Run after building the devhost and the front-end: node bench/hosts_page.mjs
import { startBrowser, startDevhost } from '../ui/e2e/harness.mjs';
import { cpuProfile, knob, load as loadNow, median, openKelvoPage, sized, topFunctions } from './browser_bench.mjs';

const GROUPS = sized(200, 8);
const PER_GROUP = 25;
const ROUNDS = knob('BENCH_ROUNDS', 7, 1);
// "db 4999" (the last host's number) as typed: every host first (the user name
// is in the address line), then half of them, then fewer down to one.
const TYPED = ['d', 'b', ' ', ...String(GROUPS * PER_GROUP - 1)];
const WAIT_MS = 30_000;
const GOAL_MS = 100;
const PROFILE = process.env.BENCH_PROFILE === '1';

const load = () => loadNow(1);

const devhost = await startDevhost();
const browser = await startBrowser();
try {
  const page = await openKelvoPage(browser.context, devhost, {
    setupDone: true,
    welcomed: true,
    tips: false,
    serverStats: false,
    statsTiles: false,
  });
  await page.waitForFunction(() => window.__KELVO_TEST__.stores.useVault.getState().loaded, null, { timeout: 15_000 });

  // The catalogue goes straight into the front-end's snapshot: what is timed is
  // the drawing, and saving 5,000 hosts one by one would only time the vault.
  await page.evaluate(
    ([groupCount, perGroup]) => {
      const { useVault } = window.__KELVO_TEST__.stores;
      const uuid = (kind, n) => `${kind.padStart(8, '0')}-0000-4000-8000-${String(n).padStart(12, '0')}`;
      const oses = [
        { id: 'ubuntu', family: 'debian', name: 'Ubuntu 24.04' },
        { id: 'debian', family: null, name: 'Debian 12' },
        { id: 'rhel', family: 'fedora', name: 'Red Hat Enterprise Linux 9' },
        null,
      ];
      const keys = [0, 1, 2].map((n) => ({
        id: uuid('3', n),
        label: `key-${n}`,
        algorithm: 'ssh-ed25519',
        public_key: 'ssh-ed25519 AAAA',
        fingerprint: `SHA256:${n}`,
        encrypted: false,
        has_passphrase: false,
        origin: 'generated',
        sync: false,
        created_at: 0,
        updated_at: 0,
      }));
      const groups = [];
      const hosts = [];
      for (let g = 0; g < groupCount; g += 1) {
        groups.push({ id: uuid('1', g), name: `group-${String(g).padStart(3, '0')}`, parent_id: null, created_at: 0, updated_at: 0 });
        for (let i = 0; i < perGroup; i += 1) {
          const n = g * perGroup + i;
          hosts.push({
            id: uuid('2', n),
            label: `${n % 2 ? 'db' : 'web'}-${n}`,
            address: `10.${g % 256}.${i}.${n % 250}`,
            port: n % 7 ? 22 : 2222,
            group_id: groups[g].id,
            tags: n % 3 ? ['prod'] : ['staging', 'eu'],
            auth: { kind: 'inline', username: 'deploy', has_password: false, key_id: n % 4 ? keys[n % 3].id : null },
            startup_snippet_id: null,
            os: oses[n % oses.length],
            pinned: n % 97 === 0,
            forwards: [],
            agent_forwarding: false,
            created_at: 0,
            updated_at: 0,
          });
        }
      }
      const ours = { ...useVault.getState().snapshot, groups, hosts, keys, identities: [] };
      // A reload of the real (empty) snapshot, one started before this or one
      // that settings or sync ask for, must not take the catalogue away.
      useVault.setState({ snapshot: ours, refresh: async () => {} });
      useVault.subscribe((state) => {
        if (state.snapshot !== ours) useVault.setState({ snapshot: ours });
      });
    },
    [GROUPS, PER_GROUP],
  );

  // Seconds from asking for the hosts view to the laid-out group cards.
  const throughPage = () =>
    page.evaluate(async ([groupCount, waitMs]) => {
      const { useUi } = window.__KELVO_TEST__.stores;
      useUi.getState().goHome('keychain');
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const drawn = () => document.querySelectorAll('[data-testid="group-card"]').length === groupCount;
      const start = performance.now();
      useUi.getState().goHome('hosts');
      await new Promise((resolve, reject) => {
        if (drawn()) return resolve();
        const timer = setTimeout(() => reject(new Error(`the hosts page drew no ${groupCount} group cards in ${waitMs} ms`)), waitMs);
        const watch = new MutationObserver(() => {
          if (!drawn()) return;
          watch.disconnect();
          clearTimeout(timer);
          resolve();
        });
        watch.observe(document.body, { childList: true, subtree: true });
      });
      document.body.getBoundingClientRect();
      void document.body.offsetHeight;
      return (performance.now() - start) / 1000;
    }, [GROUPS, WAIT_MS]);

  // The same window as the page drew it, as plain markup on a page of its own
  // with the same style sheet: nothing computes it, the browser only parses
  // and lays it out.
  await throughPage();
  const markup = await page.evaluate(() => ({
    html: document.getElementById('root').innerHTML,
    rootAttrs: [...document.documentElement.attributes].map((a) => [a.name, a.value]),
    bodyAttrs: [...document.body.attributes].map((a) => [a.name, a.value]),
    styles: [...document.querySelectorAll('link[rel="stylesheet"]')].map((l) => l.href),
    inline: [...document.querySelectorAll('style')].map((s) => s.textContent),
  }));
  const bare = await browser.context.newPage();
  await bare.setViewportSize({ width: 1280, height: 800 });
  await bare.goto(`${devhost.origin}/bench-static-hosts`);
  await bare.setContent('<div id="root"></div>');
  await bare.evaluate(async (m) => {
    for (const [name, value] of m.rootAttrs) document.documentElement.setAttribute(name, value);
    for (const [name, value] of m.bodyAttrs) document.body.setAttribute(name, value);
    await Promise.all(
      m.styles.map(
        (href) =>
          new Promise((resolve, reject) => {
            const link = document.createElement('link');
            link.rel = 'stylesheet';
            link.href = href;
            link.onload = resolve;
            link.onerror = () => reject(new Error(`the style sheet ${href} did not load`));
            document.head.append(link);
          }),
      ),
    );
    for (const text of m.inline) {
      const style = document.createElement('style');
      style.textContent = text;
      document.head.append(style);
    }
  }, markup);
  const throughStatic = () =>
    bare.evaluate(async ([html, groupCount]) => {
      const root = document.getElementById('root');
      root.innerHTML = '';
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const start = performance.now();
      root.innerHTML = html;
      document.body.getBoundingClientRect();
      void document.body.offsetHeight;
      const seconds = (performance.now() - start) / 1000;
      const cards = root.querySelectorAll('[data-testid="group-card"]').length;
      if (cards !== groupCount) throw new Error(`the static page holds ${cards} group cards, not ${groupCount}`);
      return seconds;
    }, [markup.html, GROUPS]);

  console.log(`${GROUPS * PER_GROUP} hosts in ${GROUPS} groups; ${ROUNDS} rounds`);
  const ratios = [];
  for (let round = 1; round <= ROUNDS; round += 1) {
    await page.bringToFront();
    const ours = await throughPage();
    await bare.bringToFront();
    const plain = await throughStatic();
    ratios.push(plain / ours);
    console.log(
      `round ${round}: hosts page ${(ours * 1000).toFixed(1)} ms, static page ${(plain * 1000).toFixed(1)} ms, ` +
        `ratio ${(plain / ours).toFixed(2)} (load ${load()})`,
    );
  }

  // Keystrokes: the search field's own input event, as typing fires it, up to
  // the cards it finds being laid out. Escape between rounds empties it.
  const typeRound = () =>
    page.evaluate(
      async ([typed, waitMs]) => {
        const field = document.querySelector('[data-testid="hosts-page"] input[type="search"]');
        const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
        // A keystroke is a discrete event: the page renders it before the next
        // task, so a message posted right after it arrives once the cards are in.
        const nextTask = () =>
          new Promise((resolve) => {
            const channel = new MessageChannel();
            channel.port1.onmessage = resolve;
            channel.port2.postMessage(null);
          });
        const out = [];
        let text = '';
        for (const key of typed) {
          text += key;
          const start = performance.now();
          setValue.call(field, text);
          field.dispatchEvent(new Event('input', { bubbles: true }));
          await Promise.race([
            nextTask(),
            new Promise((_, reject) =>
              setTimeout(() => reject(new Error(`no task ran after typing "${text}" in ${waitMs} ms`)), waitMs),
            ),
          ]);
          document.body.getBoundingClientRect();
          void document.body.offsetHeight;
          const first = performance.now() - start;
          const shownNow = document.querySelectorAll('[data-testid="host-card"]').length;
          // Long lists come in slices, as far down as the view reaches (the
          // list is busy until then): wait for the last one, for the time to
          // every card the page draws for it.
          const counts = [...document.querySelectorAll('[data-testid="hosts-page"] .section-title .muted')];
          const found = Number(counts[counts.length - 1]?.textContent ?? '0');
          const until = performance.now() + waitMs;
          while (document.querySelector('[data-testid="hosts-page"] .grid[aria-busy="true"]')) {
            if (performance.now() > until) throw new Error(`the cards found by "${text}" were still drawing after ${waitMs} ms`);
            await nextTask();
          }
          void document.body.offsetHeight;
          const drawn = document.querySelectorAll('[data-testid="host-card"]').length;
          out.push([text, first, shownNow, performance.now() - start, drawn, found]);
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        }
        field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        const last = out[out.length - 1][2];
        if (last !== 1) throw new Error(`"${text}" found ${last} host cards, not 1`);
        return out;
      },
      [TYPED, WAIT_MS],
    );
  // The field is empty again once the group cards are back.
  const untilGroupsBack = () =>
    page.waitForFunction((n) => document.querySelectorAll('[data-testid="group-card"]').length === n, GROUPS, {
      timeout: WAIT_MS,
    });

  await page.bringToFront();
  const keystrokes = [];
  const everyCard = [];
  const byKey = TYPED.map(() => []);
  for (let round = 1; round <= ROUNDS; round += 1) {
    const times = await typeRound();
    times.forEach(([, ms, , all], i) => {
      keystrokes.push(ms);
      everyCard.push(all);
      byKey[i].push(ms);
    });
    console.log(
      `keystrokes round ${round}: ${times
        .map(
          ([text, ms, n, all, drawn, found]) =>
            `"${text}" ${ms.toFixed(1)} ms (${n} cards), all ${drawn} of ${found} in ${all.toFixed(0)} ms`,
        )
        .join('; ')} (load ${load()})`,
    );
    await untilGroupsBack();
  }
  if (PROFILE) {
    const cdp = await page.context().newCDPSession(page);
    const { profile } = await cpuProfile((method, params) => cdp.send(method, params), typeRound);
    await cdp.detach();
    await untilGroupsBack();
    console.log(`keystrokes, one more round (self time):\n${topFunctions(profile, 25).join('\n')}`);
  }

  console.log(`median ratio static/hosts page: ${median(ratios).toFixed(2)} (goal >= 0.5)`);
  let text = '';
  const perKey = TYPED.map((key, i) => `"${(text += key)}" ${median(byKey[i]).toFixed(1)} ms`);
  console.log(`median keystroke to cards, each key: ${perKey.join('; ')}`);
  console.log(`median keystroke to cards: ${median(keystrokes).toFixed(1)} ms over ${keystrokes.length} keystrokes`);
  console.log(`goal: median keystroke to cards <= ${GOAL_MS} ms: ${median(keystrokes) <= GOAL_MS ? 'met' : 'not met'}`);
  console.log(`median keystroke to every card drawn: ${median(everyCard).toFixed(1)} ms`);
} finally {
  await browser.close().catch(() => {});
  await devhost.stop().catch(() => {});
}
