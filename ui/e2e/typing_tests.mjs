// End-to-end cases of typing into a terminal tab: where the keyboard goes
// after a click, and what reaches the session from an input method.
import assert from 'node:assert/strict';
import { openWith } from './shell_tests.mjs';
import { openTab, waitScreen, waitStatus } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark', tips: false, autoReconnect: false };
const LOCAL = '00000000-0000-0000-0000-000000000000';
const WAIT = 15_000;

async function localTab(page, title) {
  const tabId = await openTab(page, LOCAL, title);
  await waitStatus(page, tabId, 'connected');
  await page.locator(`.term-tab[data-tab="${tabId}"] .xterm-helper-textarea`).waitFor({ state: 'attached', timeout: WAIT });
  await page.locator(`.term-tab[data-tab="${tabId}"] [data-testid="local-intro"]`).waitFor({ state: 'detached', timeout: WAIT });
  return tabId;
}

// Every text the page writes to a session from now on, in order.
async function recordWrites(page) {
  await page.evaluate(() => {
    const { api } = window.__KELVO_TEST__;
    const write = api.sessionWrite;
    window.__writes = [];
    api.sessionWrite = (id, data) => {
      window.__writes.push(data);
      return write(id, data);
    };
  });
}

const written = (page) => page.evaluate(() => window.__writes.join(''));

// The events the web view sends for keys its input method handles, dispatched
// on the terminal's text field, which changes as the web view changes it:
// inserted text stays in it until someone empties it. A step is [kind, text,
// key code]: "down" and "up" (a key, by its text and key code), "text"
// (insertText), "start", "update" (the composed text so far), "commit"
// (insertFromComposition) and "end" (compositionend).
async function inputMethod(page, tabId, steps) {
  await page.evaluate(
    ([id, list]) => {
      const field = window.__KELVO_TEST__.terminal.sessionOf(id).term.textarea;
      let base = field.value;
      let composing = false;
      const input = (inputType, data) =>
        field.dispatchEvent(new InputEvent('input', { inputType, data, isComposing: composing, bubbles: true, composed: true }));
      for (const [kind, text, code] of list) {
        if (kind === 'down' || kind === 'up') {
          const event = new KeyboardEvent(kind === 'down' ? 'keydown' : 'keyup', {
            key: text,
            bubbles: true,
            cancelable: true,
            composed: true,
          });
          Object.defineProperty(event, 'keyCode', { get: () => code });
          field.dispatchEvent(event);
        } else if (kind === 'text') {
          base = field.value + text;
          field.value = base;
          input('insertText', text);
        } else if (kind === 'start') {
          base = field.value;
          composing = true;
          field.dispatchEvent(new CompositionEvent('compositionstart', { data: '', bubbles: true }));
        } else if (kind === 'update') {
          field.dispatchEvent(new CompositionEvent('compositionupdate', { data: text, bubbles: true }));
          field.value = base + text;
          input('insertCompositionText', text);
        } else if (kind === 'commit') {
          composing = true;
          field.value = base + text;
          base = field.value;
          input('insertFromComposition', text);
        } else if (kind === 'end') {
          composing = false;
          field.dispatchEvent(new CompositionEvent('compositionend', { data: text, bubbles: true }));
        }
      }
    },
    [tabId, steps],
  );
}

// Puts one row in the tab's suggestion list, as a refresh would.
async function showRow(page, tabId, item) {
  await page.evaluate(
    ([id, row]) => window.__KELVO_TEST__.stores.useSuggestions.getState().put(id, { items: [row], index: 0, col: 2, row: 0 }),
    [tabId, item],
  );
}

// Takes the row as the user would: with Tab from the terminal, or a click.
async function takeRow(page, tabId, row, how) {
  await showRow(page, tabId, row);
  if (how === 'tab') {
    await page.evaluate((id) => window.__KELVO_TEST__.terminal.sessionOf(id).focus(), tabId);
    await page.keyboard.press('Tab');
  } else {
    await page.locator(`.term-tab[data-tab="${tabId}"] .suggest-item`).first().click({ timeout: WAIT });
  }
}

// Bash reads its input in order: by the time the end mark shows, a line the
// row ran has printed. The screen then.
async function afterEndMark(page, tabId, n, label) {
  await page.keyboard.press('Control+U');
  await page.keyboard.type(`echo end-${n}-$((2+3))`);
  await page.keyboard.press('Enter');
  return waitScreen(page, tabId, new RegExp(`^end-${n}-5$`, 'm')).catch((error) => assert.fail(`${label}: ${error.message}`));
}

export const tests = [
  {
    name: 'terminal: a suggested row holding keys that act, taken with Tab or a click, runs nothing in bash',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      const tabId = await localTab(page, 'typed');
      // Bash reads its own line before the first row comes: typed earlier, a row
      // would meet the terminal's cooked echo, not bash.
      await page.evaluate((id) => window.__KELVO_TEST__.terminal.sessionOf(id).focus(), tabId);
      await page.keyboard.type('echo ready-$((1+1))');
      await page.keyboard.press('Enter');
      await waitScreen(page, tabId, /^ready-2$/m);
      // Ctrl+O runs the line in bash, a line end does outside a paste, ESC [201~
      // ends a paste early, U+009B is the one-byte CSI.
      const keys = [
        ['Ctrl+O', '\x0f'],
        ['a line feed', '\n'],
        ['a carriage return', '\r'],
        ['a paste end', '\x1b[201~'],
        ['a one-byte CSI', '\x9b'],
      ];
      const ways = [
        ['a history row taken with Tab', { kind: 'history' }, 'tab'],
        ['a snippet row that replaces the line, clicked', { kind: 'snippet', replace: true }, 'click'],
        ['an AI answer, clicked', { kind: 'ai' }, 'click'],
      ];
      let n = 0;
      for (const [way, row, how] of ways) {
        for (const [what, key] of keys) {
          n += 1;
          const label = `${way} holding ${what}`;
          const insert = `echo ran-${n}-$((6*7))${key}x`;
          await takeRow(page, tabId, { ...row, label: insert, insert }, how);
          // The text is on the line before the test goes on.
          await waitScreen(page, tabId, new RegExp(`echo ran-${n}-\\$\\(\\(6\\*7\\)\\)`)).catch((error) =>
            assert.fail(`${label}: ${error.message}`),
          );
          const screen = await afterEndMark(page, tabId, n, label);
          assert.doesNotMatch(screen, new RegExp(`^ran-${n}-42`, 'm'), `${label}: the row ran`);
        }
      }
    },
  },
  {
    name: 'terminal: a row holding a line end runs nothing in a bash without bracketed paste',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      const tabId = await localTab(page, 'unbracketed');
      await page.evaluate((id) => window.__KELVO_TEST__.terminal.sessionOf(id).focus(), tabId);
      await page.keyboard.type("bind 'set enable-bracketed-paste off'; echo ready-$((1+1))");
      await page.keyboard.press('Enter');
      await waitScreen(page, tabId, /^ready-2$/m);
      await page.waitForFunction((id) => !window.__KELVO_TEST__.terminal.sessionOf(id).term.modes.bracketedPasteMode, tabId, {
        timeout: WAIT,
      });
      const ways = [
        ['a history row taken with Tab', { kind: 'history' }, 'tab'],
        ['a snippet row that replaces the line, clicked', { kind: 'snippet', replace: true }, 'click'],
      ];
      let n = 0;
      for (const [way, row, how] of ways) {
        for (const [what, end] of [
          ['a line feed', '\n'],
          ['a carriage return', '\r'],
        ]) {
          n += 1;
          const label = `${way} holding ${what}`;
          const insert = `echo ran-${n}-$((6*7))${end}echo second-${n}-$((6*7))`;
          await takeRow(page, tabId, { ...row, label: insert, insert }, how);
          const screen = await afterEndMark(page, tabId, n, label);
          assert.doesNotMatch(screen, new RegExp(`^(ran|second)-${n}-42`, 'm'), `${label}: the row ran`);
        }
      }
    },
  },
  {
    name: 'terminal: what an input method commits reaches the session once, as committed',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      const tabId = await localTab(page, 'ime');
      await recordWrites(page);
      // Keys as WebKitGTK delivers them: a character its input method
      // commits comes with key code 0 and an insertText; a space the widget
      // takes itself still comes as insertText too; an emoji comes with key
      // code 229 as insertFromComposition and compositionend, with no
      // compositionstart.
      const typed = (c, code = 0) => [
        ['down', c, code],
        ['text', c],
        ['up', c, code],
      ];
      const cases = [
        {
          what: 'typed characters, then an emoji committed without a compositionstart',
          steps: [
            ...typed('ü'),
            ...typed(' ', 32),
            ...typed('日'),
            ['down', 'Process', 229],
            ['commit', '😀'],
            ['end', '😀'],
            ['up', 'Process', 229],
          ],
          sent: 'ü 日😀',
        },
        {
          what: 'é composed from a dead key',
          steps: [['down', 'Dead', 229], ['start'], ['update', '´'], ['commit', 'é'], ['end', 'é'], ['up', 'Dead', 229]],
          sent: 'é',
        },
        {
          what: 'a CJK word, shown while composed and sent once when chosen',
          steps: [
            ['down', 'Process', 229],
            ['start'],
            ['update', 'ni'],
            ['update', 'nihao'],
            ['update', '你好'],
            ['end', '你好'],
          ],
          sent: '你好',
        },
        {
          what: 'the same emoji twice, each its own commit',
          steps: [
            ['commit', '😀'],
            ['end', '😀'],
          ],
          twice: true,
          sent: '😀😀',
        },
      ];
      for (const { what, steps, sent, twice = false } of cases) {
        await page.evaluate(() => (window.__writes.length = 0));
        // Typed keys around the input method's text: the first leaves the
        // field empty as the widget does, the last marks the end.
        await page.locator(`.term-tab[data-tab="${tabId}"] .xterm-helper-textarea`).focus();
        await page.keyboard.type('a');
        await inputMethod(page, tabId, steps);
        if (twice) await inputMethod(page, tabId, steps);
        await page.keyboard.type('|');
        await page
          .waitForFunction(() => window.__writes.join('').endsWith('|'), null, { timeout: WAIT })
          .catch(async () =>
            assert.fail(`${what}: the typed end mark never came; written: ${JSON.stringify(await written(page))}`),
          );
        assert.equal(await written(page), `a${sent}|`, what);
        // The line is cleared before the next case, and its Ctrl+U is seen
        // written first, so it cannot land among that case's writes.
        await page.keyboard.press('Control+U');
        await page.waitForFunction(() => window.__writes.join('').endsWith('\x15'), null, { timeout: WAIT });
      }
    },
  },
  {
    name: 'terminal: a click on a tab or on the margin beside the first column gives its terminal the keyboard',
    async run({ page, devhost }) {
      await openWith(page, devhost, DONE);
      const first = await localTab(page, 'first');
      const second = await localTab(page, 'second');
      assert.equal(await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().active), second);

      await page.locator(`.tabs [data-tab="${first}"]`).click();
      await page.keyboard.type('echo tab-click-$((40+2))');
      await page.keyboard.press('Enter');
      await waitScreen(page, first, /^tab-click-42$/m);

      // The left margin, 4 px in from the pane's edge, halfway down.
      const host = await page.locator(`.term-tab[data-tab="${first}"] .term-host`).boundingBox();
      await page.mouse.click(host.x + 4, host.y + host.height / 2);
      await page.keyboard.type('echo margin-click-$((40+3))');
      await page.keyboard.press('Enter');
      await waitScreen(page, first, /^margin-click-43$/m);
    },
  },
];
