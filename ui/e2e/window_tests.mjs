// End-to-end cases of the window as a user meets it, at the window's minimum
// size and at a large one: dialogs taller than the window can still be
// finished, the forward form holds still while it is typed into, and long
// texts fit or degrade the way the layout means them to.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevhost } from './harness.mjs';
import { encryptedKey } from './keychain_tests.mjs';
import { openWith } from './shell_tests.mjs';
import { freePort, needSshd, openTab, saveHost, trustServer } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };
const WAIT = 15_000;
const [NARROW, LARGE] = [
  { width: 880, height: 560 },
  { width: 1600, height: 1000 },
];
const SIZES = [NARROW, LARGE];
// The size the window first opens at.
const DEFAULT = { width: 1200, height: 780 };

async function showView(page, view, testId) {
  await page.evaluate((v) => window.__KELVO_TEST__.stores.useUi.getState().goHome(v), view);
  await page.getByTestId(testId).waitFor({ timeout: WAIT });
}

// The dialog's title and the button are wholly inside the window, the button is
// the element under its own centre, and a real click on it goes through.
async function assertFinishable(page, dialog, button, what) {
  const viewport = page.viewportSize();
  const inside = (box) =>
    box && box.x >= 0 && box.y >= 0 && box.x + box.width <= viewport.width && box.y + box.height <= viewport.height;
  const title = await dialog.getByRole('heading').first().boundingBox();
  assert.ok(
    inside(title),
    `${what} at ${viewport.width}×${viewport.height}: the title ${JSON.stringify(title)} is out of the window`,
  );
  const box = await button.boundingBox();
  assert.ok(
    inside(box),
    `${what} at ${viewport.width}×${viewport.height}: the button ${JSON.stringify(box)} is out of the window`,
  );
  const hit = await button.evaluate((element) => {
    const r = element.getBoundingClientRect();
    const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return top !== null && element.contains(top);
  });
  assert.ok(hit, `${what} at ${viewport.width}×${viewport.height}: something covers the button`);
  // No scrolling into view first: the user clicks what the window shows.
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

function sshConfigHome(count) {
  const home = mkdtempSync(join(tmpdir(), 'kelvo-e2e-home-'));
  mkdirSync(join(home, '.ssh'), { mode: 0o700 });
  let config = '';
  for (let i = 1; i <= count; i += 1)
    config += `Host bulk-${i}\n  HostName 10.1.${Math.floor(i / 250)}.${i % 250}\n  User admin\n\n`;
  writeFileSync(join(home, '.ssh', 'config'), config);
  return home;
}

// Where each control of the forward editor is drawn, in window coordinates.
const editorControls = (editor) =>
  editor.locator('input, .fwd-host, button[type="submit"]').evaluateAll((elements) =>
    elements.map((element) => {
      const r = element.getBoundingClientRect();
      return `${element.getAttribute('aria-label') ?? element.textContent.trim()} @ ${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}×${Math.round(r.height)}`;
    }),
  );

// The hosts page head: how wide the search's placeholder is drawn against the
// room inside the field, and what the head's other parts take.
const hostsHead = (page) =>
  page.locator('[data-testid="hosts-page"] .page-head').evaluate((head) => {
    const search = head.querySelector('input.search');
    const style = getComputedStyle(search);
    const context = document.createElement('canvas').getContext('2d');
    context.font = style.font;
    const room = search.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const buttons = [...head.querySelectorAll('button.btn:not(.primary)')].map((button) => ({
      name: button.getAttribute('aria-label') ?? button.textContent.trim(),
      label: button.querySelector('.btn-label')?.getBoundingClientRect().width ?? null,
      icon: button.querySelector('svg')?.getBoundingClientRect().width ?? 0,
    }));
    return {
      placeholder: search.placeholder,
      text: context.measureText(search.placeholder).width,
      room,
      search: search.getBoundingClientRect().width,
      spacer: head.querySelector('.grow').getBoundingClientRect().width,
      buttons,
    };
  });

// Every Modified cell of both panes, and whether its text is cut.
const dateCells = (page) =>
  page.locator('.fm-pane .file-date').evaluateAll((cells) =>
    cells.map((cell) => ({
      text: cell.textContent,
      cut: cell.scrollWidth > cell.clientWidth,
      scroll: cell.scrollWidth,
      client: cell.clientWidth,
    })),
  );
const headers = (pane) => pane.locator('.fm-cols .fm-col').evaluateAll((cols) => cols.map((col) => col.textContent.trim()));

// A local folder with one file per month, each dated the 22nd at 22:38, so
// the longest month names of both languages are among the dates.
function datedFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'kelvo-e2e-dates-'));
  for (let month = 0; month < 12; month += 1) {
    const file = join(dir, `m${String(month + 1).padStart(2, '0')}.txt`);
    writeFileSync(file, 'x');
    const when = new Date(2026, month, 22, 22, 38);
    utimesSync(file, when, when);
  }
  return dir;
}

// Each button of a page's head: wholly inside the page's own box (not under
// the panel beside it) and the element under its own centre.
const headButtonsShown = (page, pageTestId) =>
  page.getByTestId(pageTestId).evaluate((section) => {
    const box = section.getBoundingClientRect();
    return [...section.querySelectorAll('.page-head button')].map((button) => {
      const r = button.getBoundingClientRect();
      const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return {
        name: button.getAttribute('aria-label') ?? button.textContent.trim(),
        inside: r.x >= box.x && r.right <= box.right + 0.5 && r.y >= box.y && r.bottom <= box.bottom,
        shown: top !== null && button.contains(top),
      };
    });
  });

export const tests = [
  {
    name: 'window: beside the New host and New rule panels the page keeps its buttons in sight, and side-by-side fields line up',
    async run({ page, devhost }) {
      await openWith(page, devhost, { ...DONE, tips: false });
      await saveHost(page, { label: 'panels-e2e', port: 22, username: 'nobody' });
      for (const size of SIZES) {
        await page.setViewportSize(size);
        const at = `at ${size.width}×${size.height}`;
        await showView(page, 'hosts', 'hosts-page');
        await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().setHostPanel({ mode: 'new' }));
        const form = page.getByTestId('host-form');
        await form.waitFor({ timeout: WAIT });
        for (const b of await headButtonsShown(page, 'hosts-page'))
          assert.deepEqual(b, { ...b, inside: true, shown: true }, `${at}, beside the New host panel`);
        const tops = await Promise.all(
          ['Address', 'Port'].map(async (label) => (await form.getByLabel(label, { exact: true }).boundingBox()).y),
        );
        assert.ok(Math.abs(tops[0] - tops[1]) < 1, `${at}, Address and Port start at ${tops.join(' and ')}`);
        await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().setHostPanel(null));

        await showView(page, 'forwards', 'forwards-page');
        await page.getByTestId('forwards-page').getByRole('button', { name: 'New rule' }).first().click();
        const editor = page.getByTestId('fwd-editor');
        await editor.waitFor({ timeout: WAIT });
        for (const b of await headButtonsShown(page, 'forwards-page'))
          assert.deepEqual(b, { ...b, inside: true, shown: true }, `${at}, beside the New rule panel`);
        const title = await editor
          .getByRole('heading')
          .first()
          .evaluate((heading) => {
            const r = heading.getBoundingClientRect();
            return heading.contains(document.elementFromPoint(r.x + 8, r.y + r.height / 2));
          });
        assert.ok(title, `${at}, something is drawn over the New rule panel's title`);
        await editor.getByRole('button', { name: 'Close' }).first().click();
      }
    },
  },
  {
    name: 'window: the key installation dialog with its details open can be finished at both sizes',
    async run({ page, devhost }) {
      const closedPort = await freePort();
      await openWith(page, devhost, DONE);
      for (let i = 1; i <= 30; i += 1)
        await saveHost(page, { label: `tall-${String(i).padStart(2, '0')}`, port: closedPort, username: 'nobody' });
      await page.evaluate(async () => {
        const { api, stores } = window.__KELVO_TEST__;
        await api.keyGenerate('ed25519', 'e2e-tall');
        await stores.useVault.getState().refresh();
      });
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await showView(page, 'keychain', 'keychain-page');
        await page
          .getByTestId('key-row')
          .filter({ hasText: 'e2e-tall' })
          .getByRole('button', { name: 'Install on servers' })
          .click();
        const dialog = page.getByRole('dialog').filter({ hasText: 'Install “e2e-tall” on servers' });
        await dialog.waitFor({ timeout: WAIT });
        await dialog.getByRole('checkbox', { name: /tall-01/ }).check();
        await dialog.getByText('Details: what runs on the server').click();
        await dialog.locator('.install-details pre').waitFor({ timeout: WAIT });
        await assertFinishable(page, dialog, dialog.getByRole('button', { name: 'Install on 1 host' }), 'install dialog');
        // The click started the run: nothing listens on the port, so it ends in a failure row.
        await dialog.getByTestId('install-row').filter({ hasText: 'tall-01' }).waitFor({ timeout: WAIT });
        const done = dialog.getByRole('button', { name: 'Done' });
        await done.waitFor({ timeout: 30_000 });
        await assertFinishable(page, dialog, done, 'install dialog, finished');
        await dialog.waitFor({ state: 'detached', timeout: WAIT });
      }
    },
  },
  {
    name: 'window: the key import dialog grown by its passphrase and an error can be finished at both sizes',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await showView(page, 'keychain', 'keychain-page');
        await page.getByTestId('keychain-page').getByRole('button', { name: 'Import key' }).first().click();
        const dialog = page.getByRole('dialog').filter({ hasText: 'Import a key' });
        await dialog.waitFor({ timeout: WAIT });
        const name = `e2e-tall-${size.width}`;
        await dialog.getByLabel('Name').fill(name);
        await dialog.getByLabel('Private key').fill(encryptedKey('right-one'));
        await dialog.getByRole('button', { name: 'Import', exact: true }).click();
        const passphrase = dialog.getByRole('textbox', { name: 'Passphrase' });
        await passphrase.fill('wrong-one', { timeout: WAIT });
        await dialog.getByRole('button', { name: 'Import', exact: true }).click();
        await dialog.getByRole('alert').filter({ hasText: 'The passphrase is wrong. Try again.' }).waitFor({ timeout: WAIT });
        await passphrase.fill('right-one');
        await assertFinishable(
          page,
          dialog,
          dialog.getByRole('button', { name: 'Import', exact: true }),
          'key import dialog with an error',
        );
        await dialog.waitFor({ state: 'detached', timeout: WAIT });
        await page.getByTestId('key-row').filter({ hasText: name }).waitFor({ timeout: WAIT });
      }
    },
  },
  {
    name: 'window: the import preview of 300 hosts can be finished at both sizes',
    timeoutMs: 120_000,
    async run({ page }) {
      const home = sshConfigHome(300);
      const devhost = await startDevhost({ env: { HOME: home, XDG_CONFIG_HOME: join(home, '.config') } });
      try {
        for (const size of SIZES) {
          await openWith(page, devhost, DONE);
          await page.setViewportSize(size);
          await showView(page, 'hosts', 'hosts-page');
          await page.getByTestId('hosts-page').getByRole('button', { name: 'Import from another app' }).click();
          const dialog = page.getByRole('dialog').filter({ hasText: 'Import hosts' });
          await dialog.getByTestId('import-source').filter({ hasText: 'OpenSSH config' }).click({ timeout: WAIT });
          await dialog.getByTestId('import-host').nth(299).waitFor({ state: 'attached', timeout: WAIT });
          await assertFinishable(page, dialog, dialog.getByRole('button', { name: 'Import · 300' }), 'import preview');
          await dialog.waitFor({ state: 'detached', timeout: 60_000 });
          const count = await page.evaluate(() => window.__KELVO_TEST__.stores.useVault.getState().snapshot.hosts.length);
          assert.equal(count, 300, 'the click imported every host');
          // An empty vault again for the next size, so the page offers the import once more.
          await page.evaluate(async () => {
            const { api, stores } = window.__KELVO_TEST__;
            for (const host of stores.useVault.getState().snapshot.hosts) await api.hostDelete(host.id);
            await stores.useVault.getState().refresh();
          });
        }
      } finally {
        await devhost.stop();
        rmSync(home, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'window: the forward form holds still while each field is typed into, and saves what was typed',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      await saveHost(page, { label: 'fwd-still-e2e', port: 22, username: 'nobody' });
      const forwards = page.getByTestId('forwards-page');
      let round = 0;
      for (const size of SIZES) {
        round += 1;
        await page.setViewportSize(size);
        await showView(page, 'forwards', 'forwards-page');
        await forwards.getByRole('button', { name: 'New rule' }).first().click();
        const editor = page.getByTestId('fwd-editor');
        // Other cases leave hosts behind, so the host is picked, not assumed.
        await editor.locator('.fwd-host').click();
        await editor.getByLabel('Search hosts').fill('fwd-still-e2e');
        await editor.getByLabel('Search hosts').press('Enter');
        await editor.locator('.fwd-host', { hasText: 'fwd-still-e2e' }).waitFor({ timeout: WAIT });
        const typed = {
          remote_host: `db${round}.internal.example`,
          remote_port: 15432 + round,
          local_port: 25432 + round,
          label: `Reports database ${round}`,
        };
        const steps = [
          [editor.getByLabel("Address on the server's side"), typed.remote_host],
          [editor.getByLabel('Port there'), String(typed.remote_port)],
          [editor.getByLabel(/^Port on this (PC|computer)$/), String(typed.local_port)],
          [editor.getByLabel('Name'), typed.label],
        ];
        for (const [field, text] of steps) {
          // As a user does: look where the field is, click there, replace its text.
          await field.scrollIntoViewIfNeeded();
          const box = await field.boundingBox();
          await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
          await page.keyboard.press('Control+A');
          const before = await editorControls(editor);
          await page.keyboard.type(text);
          const after = await editorControls(editor);
          assert.deepEqual(after, before, `at ${size.width}×${size.height}, typing "${text}" moved the form`);
        }
        const auto = editor.getByRole('checkbox', { name: 'Open with every connection' });
        await auto.scrollIntoViewIfNeeded();
        const autoBox = await auto.boundingBox();
        await page.mouse.click(autoBox.x + autoBox.width / 2, autoBox.y + autoBox.height / 2);
        await editor.getByRole('button', { name: 'Save', exact: true }).click();
        await editor.waitFor({ state: 'detached', timeout: WAIT });
        const saved = await page.evaluate(
          (label) =>
            window.__KELVO_TEST__.stores.useVault
              .getState()
              .snapshot.hosts.find((h) => h.label === 'fwd-still-e2e')
              .forwards.find((f) => f.label === label),
          typed.label,
        );
        assert.ok(saved, `at ${size.width}×${size.height}, no rule named "${typed.label}" was saved`);
        assert.deepEqual(
          {
            remote_host: saved.remote_host,
            remote_port: saved.remote_port,
            local_port: saved.local_port,
            label: saved.label,
            auto: saved.auto,
          },
          { ...typed, auto: true },
          `at ${size.width}×${size.height}, the saved rule is not what was typed`,
        );
      }
    },
  },
  {
    name: 'window: the hosts search placeholder fits at 1600×1000 and 1200×780 and the head gives it room at 880×560, in English and Russian',
    async run({ page, devhost }) {
      for (const locale of ['en', 'ru']) {
        await openWith(page, devhost, { ...DONE, locale });
        await page.setViewportSize(LARGE);
        await showView(page, 'hosts', 'hosts-page');
        const large = await hostsHead(page);
        assert.ok(
          large.text <= large.room,
          `${locale} at 1600×1000: "${large.placeholder}" needs ${large.text} px, the field has ${large.room}`,
        );
        for (const button of large.buttons)
          assert.ok(button.label > 0, `${locale} at 1600×1000: "${button.name}" shows its label`);
        await page.setViewportSize(DEFAULT);
        const middle = await hostsHead(page);
        assert.ok(
          middle.text <= middle.room,
          `${locale} at 1200×780: "${middle.placeholder}" needs ${middle.text} px, the field has ${middle.room}`,
        );

        // Narrow: the labels of the buttons beside the search go, their icons
        // stay, and the search takes the room they leave.
        await page.setViewportSize(NARROW);
        const narrow = await hostsHead(page);
        for (const button of narrow.buttons) {
          assert.equal(button.label, 0, `${locale} at 880×560: "${button.name}" still shows its label`);
          assert.ok(button.icon > 0, `${locale} at 880×560: "${button.name}" lost its icon`);
        }
        assert.ok(
          narrow.spacer < 1 || narrow.search >= 440,
          `${locale} at 880×560: the search (${narrow.search} px) leaves ${narrow.spacer} px to the spacer`,
        );
        if (locale === 'en')
          assert.ok(
            narrow.text <= narrow.room,
            `en at 880×560: "${narrow.placeholder}" needs ${narrow.text} px, the field has ${narrow.room}`,
          );
      }
    },
  },
  {
    name: 'window: the Modified column fits its dates at 1600×1000 and gives way at 880×560, in English and Russian',
    timeoutMs: 120_000,
    async run({ page, devhost }) {
      const sshd = await needSshd();
      const dir = datedFolder();
      try {
        await openWith(page, devhost, { ...DONE, tips: false });
        const hostId = await saveHost(page, {
          label: 'dates-e2e',
          port: sshd.port,
          username: sshd.password_user,
          password: sshd.password,
        });
        await trustServer(page, hostId);
        const tabId = await openTab(page, hostId, 'dates-e2e');
        await page.evaluate((id) => window.__KELVO_TEST__.terminal.sessionOf(id).focus(), tabId);
        await page.keyboard.press('Control+Shift+E');
        await page.getByTestId('file-manager').waitFor({ timeout: WAIT });
        const local = page.locator('.fm-pane[data-side="local"]');
        // As a user does: the pane shows its first folder, then the path is
        // typed. A listing landing while the text is being put in would set
        // the field's text under the typing.
        await local.locator('.file-row').first().waitFor({ timeout: WAIT });
        const bar = local.locator('.path-bar input');
        await bar.fill(dir);
        assert.equal(await bar.inputValue(), dir, 'the path bar holds the typed folder');
        await bar.press('Enter');
        await local
          .locator('.file-row[data-path$="m12.txt"]')
          .waitFor({ timeout: WAIT })
          .catch(async (error) => {
            const shown = await local.evaluate((pane) => ({
              bar: pane.querySelector('.path-bar input')?.value,
              rows: [...pane.querySelectorAll('.file-row')].map((row) => row.dataset.path ?? '..').slice(0, 5),
              error: pane.querySelector('.files-error')?.textContent ?? null,
            }));
            throw new Error(`the local pane never listed ${dir}; it shows ${JSON.stringify(shown)}: ${error.message}`);
          });
        for (const [locale, modified] of [
          ['en', 'Modified'],
          ['ru', 'Изменён'],
        ]) {
          await page.evaluate((l) => window.__KELVO_TEST__.stores.useSettings.getState().set({ locale: l }), locale);
          await page.setViewportSize(LARGE);
          await page.waitForFunction(
            (name) =>
              [...document.querySelectorAll('.fm-pane .fm-col')].filter((c) => c.textContent.trim() === name).length === 2,
            modified,
            {
              timeout: WAIT,
            },
          );
          const cells = await dateCells(page);
          assert.ok(cells.length >= 12, `${locale} at 1600×1000: ${cells.length} Modified cells`);
          const cut = cells.filter((cell) => cell.cut);
          assert.deepEqual(cut, [], `${locale} at 1600×1000: Modified cells cut`);

          // Narrow: the pane drops its columns from the end of the order, and
          // the date goes whole rather than cut.
          await page.setViewportSize(NARROW);
          await page.waitForFunction(
            (name) => ![...document.querySelectorAll('.fm-pane .fm-col')].some((c) => c.textContent.trim() === name),
            modified,
            {
              timeout: WAIT,
            },
          );
          const narrowHeaders = await headers(local);
          assert.equal(narrowHeaders.includes(modified), false, `${locale} at 880×560: ${JSON.stringify(narrowHeaders)}`);
          assert.deepEqual(await dateCells(page), [], `${locale} at 880×560: Modified cells are still drawn`);
        }
      } finally {
        rmSync(dir, { recursive: true, force: true });
      }
    },
  },
];
