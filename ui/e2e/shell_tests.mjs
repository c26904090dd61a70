// End-to-end cases of the frame: first-run set-up, the tab bar and its window
// buttons, and the settings page, through the devhost and its real back end.
import assert from 'node:assert/strict';
import { httpRequest } from './harness.mjs';

const SETTINGS_KEY = 'kelvo.settings';

export async function waitLoaded(page) {
  await page.getByTestId('titlebar').waitFor({ state: 'visible', timeout: 15_000 });
  await page.waitForFunction(() => window.__KELVO_TEST__.stores.useVault.getState().loaded, null, { timeout: 15_000 });
}

// A page whose settings start from `settings` (null: as on a first run). The
// vault's settings record is emptied too, so the page puts its own synced
// values there at start and a record left by an earlier case cannot overwrite
// them. Both are done from a page of the origin that runs no front-end, so no
// earlier page can write after them.
export async function openWith(page, devhost, settings) {
  await page.goto(`${devhost.origin}/__no-front-end`);
  await page.evaluate(
    ([key, value, token]) => {
      if (value === null) localStorage.removeItem(key);
      else localStorage.setItem(key, JSON.stringify({ state: value, version: 2 }));
      return new Promise((resolve) => {
        const socket = new WebSocket(`ws://${location.host}/bridge?token=${encodeURIComponent(token)}`);
        const timer = setTimeout(() => done(), 5_000);
        const done = () => {
          clearTimeout(timer);
          socket.close();
          resolve();
        };
        socket.onopen = () =>
          socket.send(JSON.stringify({ type: 'invoke', id: 1, cmd: 'settings_save', args: { settings: null } }));
        // A vault that cannot be opened refuses the call; there is nothing to empty then.
        socket.onmessage = (message) => {
          if (JSON.parse(message.data).id === 1) done();
        };
        socket.onerror = done;
      });
    },
    [SETTINGS_KEY, settings, devhost.token],
  );
  await page.goto(devhost.url);
  await waitLoaded(page);
}

// Waits until the vault's settings record holds `expected` (synced settings
// reach it 700 ms after the last change).
export async function waitForVaultSettings(page, expected) {
  let record = null;
  for (let i = 0; i < 50; i += 1) {
    record = await page.evaluate(async () => (await window.__KELVO_TEST__.api.snapshot()).settings ?? null);
    if (record && Object.entries(expected).every(([key, value]) => record[key] === value)) return record;
    await page.waitForTimeout(100);
  }
  throw new Error(`the vault's settings record is ${JSON.stringify(record)}, not ${JSON.stringify(expected)}`);
}

// Presses the set-up wizard through to the end, whatever steps this machine
// offers, and waits for the home view.
export async function finishSetup(page) {
  const wizard = page.getByTestId('setup-wizard');
  for (let i = 0; i < 5; i += 1) {
    if (!(await wizard.isVisible())) break;
    const step = await wizard.getAttribute('data-step');
    if (step === 'account') await wizard.getByRole('button', { name: 'Continue without an account' }).click();
    else if (step === 'import') await wizard.getByRole('button', { name: /Not now|Done/ }).click();
    else await wizard.getByRole('button', { name: /^(Next|Done)$/ }).click();
  }
  await page.locator('.home .sidebar').waitFor({ timeout: 5_000 });
}

const storedSettings = (page) =>
  page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null')?.state ?? null, SETTINGS_KEY);

async function windowOps(devhost) {
  const answer = await httpRequest(devhost.port, `/__devhost/window-ops?token=${devhost.token}`);
  assert.equal(answer.status, 200);
  return JSON.parse(answer.body);
}

// Tab records put straight into the UI store: the bar draws them like any other.
function putTabs(page, tabs, active) {
  return page.evaluate(
    ([list, activeId]) => {
      const { useUi } = window.__KELVO_TEST__.stores;
      const tab = ([id, title, group]) => ({
        id,
        hostId: `host-${id}`,
        title,
        status: 'connected',
        stage: null,
        prompt: null,
        closed: null,
        log: [],
        everConnected: true,
        reconnect: null,
        gaveUp: null,
        searchOpen: false,
        side: null,
        files: false,
        filesDir: null,
        editor: null,
        editorDirty: false,
        editorClosing: null,
        suggest: null,
        group: group ? { id: group, title: group } : null,
        runState: null,
      });
      useUi.setState({ tabs: list.map(tab), active: activeId });
    },
    [tabs, active],
  );
}

const tabOrder = (page) => page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().tabs.map((t) => t.id));

// The scripts a page has fetched, and which of them carry the terminal widget
// and the editor (each known by a class name its own code sets).
async function fetchedScripts(page) {
  return page.evaluate(async () => {
    const urls = performance
      .getEntriesByType('resource')
      .map((entry) => entry.name)
      .filter((url) => url.endsWith('.js'));
    const scripts = await Promise.all(urls.map(async (url) => ({ url, text: await (await fetch(url)).text() })));
    const carrying = (mark) => scripts.filter((s) => s.text.includes(mark)).map((s) => s.url.split('/').pop());
    return { count: scripts.length, widget: carrying('xterm-helper-textarea'), editor: carrying('cm-editor') };
  });
}

export const tests = [
  {
    name: 'the first page fetches neither the terminal widget nor the editor; the first tab fetches the widget',
    async run({ page, devhost }) {
      await openWith(page, devhost, { setupDone: true, welcomed: true, tips: false });
      await page.locator('.nav-local').waitFor({ state: 'visible', timeout: 15_000 });
      const first = await fetchedScripts(page);
      assert.ok(first.count > 0, 'the first page fetched no script at all');
      assert.deepEqual(first.widget, [], 'the first page fetched the terminal widget');
      assert.deepEqual(first.editor, [], 'the first page fetched the editor');
      await page.locator('.nav-local').click();
      await page.locator('.term-pane:not([hidden]) .xterm').waitFor({ state: 'attached', timeout: 15_000 });
      const later = await fetchedScripts(page);
      assert.equal(later.widget.length, 1, `the widget came in ${later.widget.length} scripts`);
      assert.deepEqual(later.editor, [], 'a terminal tab fetched the editor');
    },
  },
  {
    name: 'the page head holds the charset, the viewport, the colour scheme, the title, then the script and the style sheet',
    async run({ page, devhost }) {
      // The page as served, read before any script of ours has touched the document.
      const served = await httpRequest(devhost.port, '/');
      assert.equal(served.status, 200);
      assert.match(served.body, /^<!DOCTYPE html>/);
      await page.goto(`${devhost.origin}/__no-front-end`);
      const { head, body, lang } = await page.evaluate((html) => {
        const doc = new DOMParser().parseFromString(html, 'text/html');
        const head = [...doc.head.children].map((el) => {
          const attrs = Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
          if (el.tagName === 'SCRIPT' || el.tagName === 'LINK') {
            const at = el.tagName === 'SCRIPT' ? 'src' : 'href';
            attrs[at] = /\/assets\/index-[\w-]{8}\.(js|css)$/.test(attrs[at]) ? 'main' : attrs[at];
          }
          return [el.tagName.toLowerCase(), attrs, el.tagName === 'TITLE' ? el.textContent : null];
        });
        const body = [...doc.body.children].map((el) => `${el.tagName.toLowerCase()}#${el.id}`);
        return { head, body, lang: doc.documentElement.lang };
      }, served.body);
      assert.equal(lang, 'en');
      assert.deepEqual(body, ['div#root']);
      assert.deepEqual(head, [
        ['meta', { charset: 'UTF-8' }, null],
        [
          'meta',
          {
            name: 'viewport',
            content:
              'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no, viewport-fit=cover, interactive-widget=resizes-content',
          },
          null,
        ],
        ['meta', { name: 'color-scheme', content: 'dark light' }, null],
        ['title', {}, 'Kelvo'],
        ['script', { type: 'module', crossorigin: '', src: 'main' }, null],
        ['link', { rel: 'stylesheet', crossorigin: '', href: 'main' }, null],
      ]);
    },
  },
  {
    name: 'a first run goes through the intro and the set-up wizard to the home view',
    async run({ page, devhost }) {
      await openWith(page, devhost, null);
      await page.getByTestId('intro').waitFor({ timeout: 10_000 });
      await page.keyboard.press('Space');
      const wizard = page.getByTestId('setup-wizard');
      await wizard.waitFor({ timeout: 5_000 });
      assert.equal(await wizard.getAttribute('data-step'), 'look');
      // A choice on the look step takes effect at once.
      await wizard.getByRole('tab', { name: 'Light' }).click();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
      await finishSetup(page);
      const stored = await storedSettings(page);
      assert.equal(stored.setupDone, true);
      assert.equal(stored.welcomed, true);
      assert.equal(stored.theme, 'light');
      // Done once: a reload goes straight home.
      await page.reload();
      await waitLoaded(page);
      await page.locator('.home .sidebar').waitFor({ timeout: 5_000 });
      assert.equal(await page.getByTestId('setup-wizard').count(), 0);
    },
  },
  {
    name: 'settings made on the settings page survive a reload',
    async run({ page, devhost }) {
      await openWith(page, devhost, { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' });
      await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('settings'));
      const settings = page.getByTestId('settings-page');
      await settings.waitFor();
      await settings.locator('.setting', { hasText: 'Font size' }).getByRole('button', { name: '+' }).click();
      await settings.locator('.setting', { hasText: 'Line height' }).getByRole('button', { name: '+' }).click();
      await settings.getByRole('radio', { name: 'Nord' }).click();
      await settings.locator('.setting', { hasText: 'Copy on select' }).getByRole('switch').click();
      await settings.getByRole('tab', { name: 'Light' }).click();
      await settings.getByRole('tab', { name: 'Русский' }).click();
      // What the vault holds at start wins over the device, so the synced values are in it first.
      await waitForVaultSettings(page, {
        fontSize: 14,
        lineHeight: 1.25,
        termTheme: 'nord',
        copyOnSelect: true,
        theme: 'light',
        locale: 'ru',
      });
      await page.reload();
      await waitLoaded(page);
      await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('settings'));
      await page.getByTestId('settings-page').waitFor();
      const state = await page.evaluate(() => {
        const s = window.__KELVO_TEST__.stores.useSettings.getState();
        return {
          fontSize: s.fontSize,
          lineHeight: s.lineHeight,
          termTheme: s.termTheme,
          copyOnSelect: s.copyOnSelect,
          theme: s.theme,
          locale: s.locale,
        };
      });
      assert.deepEqual(state, {
        fontSize: 14,
        lineHeight: 1.25,
        termTheme: 'nord',
        copyOnSelect: true,
        theme: 'light',
        locale: 'ru',
      });
      assert.equal(await page.locator('.page-head h1').textContent(), 'Настройки');
      assert.equal(await page.getByRole('radio', { name: 'Nord' }).getAttribute('aria-checked'), 'true');
      assert.equal(await page.locator('.setting', { hasText: 'Высота строки' }).locator('.stepper-value').textContent(), '1.25');
    },
  },
  {
    name: 'tabs reorder by dragging, a run group moving as one',
    async run({ page, devhost }) {
      await openWith(page, devhost, { setupDone: true, welcomed: true, locale: 'en' });
      await putTabs(
        page,
        [
          ['t1', 'alpha'],
          ['t2', 'beta', 'g'],
          ['t3', 'gamma', 'g'],
          ['t4', 'delta'],
        ],
        't1',
      );
      const box = async (selector) => page.locator(selector).boundingBox();
      const alpha = await box('.tabs [data-tab="t1"]');
      const delta = await box('.tabs [data-tab="t4"]');
      await page.mouse.move(alpha.x + 10, alpha.y + alpha.height / 2);
      await page.mouse.down();
      // Past the group item and delta, in steps so each move is seen.
      await page.mouse.move(delta.x + delta.width + 20, alpha.y + alpha.height / 2, { steps: 12 });
      assert.deepEqual(await tabOrder(page), ['t2', 't3', 't4', 't1']);
      assert.equal(
        await page
          .locator('.tabs [data-tab="t1"]')
          .getAttribute('class')
          .then((c) => c.includes('dragging')),
        true,
      );
      await page.mouse.up();
      assert.equal(await page.locator('.tabs [data-tab="t1"]').evaluate((el) => el.style.transform), '');
      // The group item drags its members together; Escape ends the drag and
      // keeps the moves already made.
      const group = await box('.tabs [data-group="g"]');
      const last = await box('.tabs [data-tab="t1"]');
      await page.mouse.move(group.x + group.width / 2, group.y + group.height / 2);
      await page.mouse.down();
      await page.mouse.move(last.x + last.width + 40, group.y + group.height / 2, { steps: 12 });
      await page.keyboard.press('Escape');
      await page.mouse.up();
      assert.deepEqual(await tabOrder(page), ['t4', 't1', 't2', 't3']);
      const drawn = await page.locator('.tabs [data-tab]').evaluateAll((els) => els.map((el) => el.dataset.tab));
      assert.deepEqual(drawn, ['t4', 't1', 't2']);
    },
  },
  {
    name: 'with 40 tabs the tab strip stays left of the tools and draws nothing under them',
    async run({ page, devhost }) {
      await openWith(page, devhost, { setupDone: true, welcomed: true, locale: 'en' });
      const many = Array.from({ length: 40 }, (_, i) => [`t${i + 1}`, `web-${i + 1}.example`]);
      for (const active of ['t1', 't40']) {
        await putTabs(page, many, active);
        await page.locator('[data-testid="tab-tools"] button').first().waitFor({ timeout: 5_000 });
        const seen = await page.evaluate(() => {
          const box = (el) => el.getBoundingClientRect();
          const strip = box(document.querySelector('.tabs'));
          const tools = box(document.querySelector('[data-testid="tab-tools"]'));
          // The "+" ends the strip: tabs scroll away beneath it as past the strip's edge.
          const end = box(document.querySelector('.tab-add')).left;
          // Whatever of a dot is in sight must be that dot, not drawn beneath another.
          const hidden = [...document.querySelectorAll('.tabs .dot')]
            .map((dot) => [dot, box(dot)])
            .filter(([, r]) => r.left + r.width / 2 > strip.left && r.left + r.width / 2 < end)
            .filter(([dot, r]) => document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) !== dot)
            .map(([dot]) => dot.closest('[data-tab]').dataset.tab);
          const covered = [...document.querySelectorAll('[data-testid="tab-tools"] button, .tab-add')]
            .map((el) => [el, box(el)])
            .filter(([el, r]) => !el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)))
            .map(([el]) => el.getAttribute('aria-label'));
          const activeBox = box(document.querySelector('.tabs [aria-selected="true"]'));
          return {
            stripRight: Math.round(strip.right),
            toolsLeft: Math.round(tools.left),
            hidden,
            covered,
            activeInSight: activeBox.left >= strip.left - 1 && activeBox.right <= end + 1,
          };
        });
        assert.ok(
          seen.stripRight <= seen.toolsLeft,
          `${active}: the strip ends at ${seen.stripRight}, the tools begin at ${seen.toolsLeft}`,
        );
        assert.deepEqual(seen.hidden, [], `${active}: dots drawn beneath something`);
        assert.deepEqual(seen.covered, [], `${active}: controls covered`);
        assert.ok(seen.activeInSight, `${active}: the active tab is out of sight`);
      }
    },
  },
  {
    name: 'window buttons reach the shell; presses on tabs do not move the window',
    async run({ page, devhost }) {
      await openWith(page, devhost, { setupDone: true, welcomed: true, locale: 'en' });
      await putTabs(
        page,
        [
          ['t1', 'alpha'],
          ['t2', 'beta'],
        ],
        't1',
      );
      const before = (await windowOps(devhost)).length;
      await page.locator('.tabs [data-tab="t2"]').click();
      await page.locator('.tabs [data-tab="t1"]').dblclick();
      await page.getByTestId('tab-home').click();
      await page.getByTestId('window-maximize').click();
      await page.getByTestId('window-minimize').click();
      await page.getByTestId('titlebar-drag').dblclick();
      const expected = ['toggle_maximize', 'minimize', 'start_dragging', 'toggle_maximize'];
      let ops = [];
      for (let i = 0; i < 50; i += 1) {
        ops = (await windowOps(devhost)).slice(before);
        if (ops.length >= expected.length) break;
        await page.waitForTimeout(100);
      }
      assert.deepEqual(ops, expected);
      assert.equal(await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().active), 'home');
    },
  },
  {
    name: "a text field's editing menu speaks the interface's language, and its entries edit the field",
    async run({ page, devhost }) {
      await openWith(page, devhost, { setupDone: true, welcomed: true, locale: 'ru', tips: false });
      const menu = page.getByRole('menu');
      const items = async () => (await menu.getByRole('menuitem').allTextContents()).map((s) => s.trim());
      // A search field, and an e-mail field, which has no selection API: the
      // menu reads and restores its selection another way.
      const fields = [
        {
          what: 'the hosts search',
          view: 'hosts',
          field: () => page.getByTestId('hosts-page').getByRole('searchbox'),
          text: 'db-primary',
        },
        {
          what: 'the sign-in e-mail',
          view: 'cloud',
          field: () => page.locator('[data-testid="sign-in-form"] input[name="email"]'),
          text: 'me@example.com',
        },
      ];
      for (const { what, view, field, text } of fields) {
        await page.evaluate((v) => window.__KELVO_TEST__.stores.useUi.getState().goHome(v), view);
        const input = field();
        await input.fill(text);
        await input.click({ button: 'right' });
        assert.deepEqual(await items(), ['Вставить', 'Выделить всё'], `${what}, with nothing selected`);
        await menu.getByRole('menuitem', { name: 'Выделить всё' }).click();
        await input.click({ button: 'right' });
        assert.deepEqual(
          await items(),
          ['Вырезать', 'Копировать', 'Вставить', 'Выделить всё'],
          `${what}, with the text selected`,
        );
        await menu.getByRole('menuitem', { name: 'Вырезать' }).click();
        assert.equal(await input.inputValue(), '', `${what}: Cut emptied the field`);
        const held = await page.evaluate(() => window.__KELVO_TEST__.invoke('plugin:clipboard-manager|read_text'));
        assert.equal(held, text, `${what}: Cut put the text on the clipboard`);

        await input.click({ button: 'right' });
        await menu.getByRole('menuitem', { name: 'Вставить' }).click();
        await input.evaluate(
          (element, expected) =>
            new Promise((resolve, reject) => {
              const by = Date.now() + 15_000;
              const poll = () =>
                element.value === expected
                  ? resolve()
                  : Date.now() > by
                    ? reject(new Error(`value "${element.value}"`))
                    : setTimeout(poll, 20);
              poll();
            }),
          text,
        );
      }
    },
  },
];
