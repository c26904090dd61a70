import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd, type FakeBackEnd } from '../test/fake_transport';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import './features';
import { passwordOffersOf } from './passwords/contribution';
import { openLocalTab, resetRegistryForTests, sessionOf, terminalWidget } from './registry';
import { suggesterOf } from './suggest/contribution';
import { useSuggestions, type SuggestionItem } from './suggest/suggester';
import { api } from '../api';
import type { TabSession } from './contributions';
import { runKeys, typedLines, typedText, type TypedText } from './typed_text';
import { settleTimers } from '../test/settle';

let fake: FakeBackEnd;

// xterm parses writes on a timer of its own; give it a turn.
const settleWidget = () => settleTimers(5);

const written = () =>
  fake.calls
    .filter((c) => c.cmd === 'session_write')
    .map((c) => (c.args as { data: string }).data)
    .join('');

beforeAll(() => terminalWidget.load());

beforeEach(() => {
  vi.useFakeTimers();
  fake = fakeBackEnd({ local_terminal: 5 }, { otherwise: null });
  useUi.setState({ tabs: [], active: 'home', toasts: [] });
  useSettings.getState().set({ suggestions: true, autoReconnect: false });
});

afterEach(() => {
  resetRegistryForTests();
  vi.useRealTimers();
});

// A connected local tab whose shell asked for bracketed paste, as bash does
// (or did not, as sh and a bash with it turned off).
async function connectedTab(bracketed = true) {
  const tabId = openLocalTab();
  const session = sessionOf(tabId)!;
  session.mount(document.body.appendChild(document.createElement('div')));
  await settleWidget();
  const open = fake.calls.find((c) => c.cmd === 'local_terminal')!;
  const channel = (key: string) => Number(String((open.args as Record<string, unknown>)[key]).split(':')[1]);
  fake.deliver({ type: 'channel', channel: channel('events'), message: JSON.stringify({ type: 'connected' }) });
  fake.deliver({ type: 'bytes', channel: channel('output'), data: new TextEncoder().encode(bracketed ? '\x1b[?2004h$ ' : '$ ') });
  await settleWidget();
  return { tabId, session };
}

// A list shown under the cursor with one row, as a refresh would show it.
function showRow(tabId: string, item: SuggestionItem) {
  useSuggestions.getState().put(tabId, { items: [item], index: 0, col: 2, row: 0 });
}

const PASTE = (inner: string) => `\x1b[200~${inner}\x1b[201~`;

// Keys that would run the line (Ctrl+O, a line end), end a paste early, or
// start a sequence (the one-byte CSI), and what the shell may get of each:
// typed on the line, pasted as lines (line ends as carriage returns inside the
// paste frame), or run line by line.
interface Shapes {
  typed: string;
  lines: string;
  run: string;
}
const texts: [string, string, Shapes][] = [
  ['Ctrl+O', 'echo a\x0fb', { typed: 'echo ab', lines: 'echo ab', run: 'echo ab\r' }],
  ['a line feed', 'echo a\nb', { typed: 'echo ab', lines: 'echo a\rb', run: 'echo a\rb\r' }],
  ['a carriage return', 'echo a\rb', { typed: 'echo ab', lines: 'echo a\rb', run: 'echo a\rb\r' }],
  ['a paste end', 'echo a\x1b[201~b', { typed: 'echo a[201~b', lines: 'echo a[201~b', run: 'echo a[201~b\r' }],
  ['a one-byte CSI', 'echo a\x9bb', { typed: 'echo ab', lines: 'echo ab', run: 'echo ab\r' }],
  ['NUL, DEL, NEL and a tab', 'echo a\x00\x7f\x85\tb', { typed: 'echo a\tb', lines: 'echo a\tb', run: 'echo a\tb\r' }],
];

const multiLine = (text: string) => /[\r\n]/.test(text);
// A row is typed when it is one line, pasted when it is more.
const rowShape = (text: string, shapes: Shapes) => (multiLine(text) ? PASTE(shapes.lines) : shapes.typed);

// Where text reaches the shell for the user, and what the shell must get.
const sources: [string, (tabId: string, text: string) => void, (text: string, shapes: Shapes) => string][] = [
  [
    'a history row taken with Tab',
    (tabId, text) => {
      showRow(tabId, { kind: 'history', label: text, insert: text });
      suggesterOf(tabId)!.handleKey(new KeyboardEvent('keydown', { key: 'Tab' }));
    },
    rowShape,
  ],
  [
    'a snippet row that replaces the line, clicked',
    (tabId, text) => {
      showRow(tabId, { kind: 'snippet', label: 'snip', insert: text, replace: true });
      suggesterOf(tabId)!.accept(0);
    },
    (text, shapes) => '\x15' + rowShape(text, shapes),
  ],
  [
    'an AI answer, clicked',
    (tabId, text) => {
      showRow(tabId, { kind: 'ai', label: text, insert: text });
      suggesterOf(tabId)!.accept(0);
    },
    rowShape,
  ],
  [
    // Sent without its controls it would be another secret: it is not sent.
    'a saved password',
    (tabId, text) => passwordOffersOf(tabId)!.send(text, { key: 'host:h', user: null, prompt: 'Password:', said: '' }),
    () => '',
  ],
  ['a snippet run', (tabId, text) => sessionOf(tabId)!.run(text), (_text, shapes) => shapes.run],
  ['a snippet inserted', (tabId, text) => sessionOf(tabId)!.insert(text), (_text, shapes) => PASTE(shapes.lines)],
  [
    // As a drop on a local tab puts a file's name on the line: quoted, a blank after.
    'a dropped file',
    (tabId, text) => sessionOf(tabId)!.insert(`'/tmp/${text}' `),
    (_text, shapes) => PASTE(`'/tmp/${shapes.lines}' `),
  ],
];

describe('text typed for the user', () => {
  describe.each(sources)('from %s', (_source, send, expected) => {
    it.each(texts)('holding %s reaches the shell as text', async (_what, text, shapes) => {
      const { tabId } = await connectedTab();
      send(tabId, text);
      await settleWidget();
      expect(written()).toBe(expected(text, shapes));
    });
  });

  // Pasted without the frame, each line end would run what stands before it.
  describe.each(sources.slice(0, 3))('from %s without bracketed paste', (_source, send) => {
    it.each([
      ['a script of two lines', 'cd /srv\nrm -rf build', ''],
      ['a script with a carriage return', 'cd /srv\rmake', ''],
      ['one line', 'ls -la', 'ls -la'],
    ])('%s reaches the shell only when it cannot run', async (_what, text, shell) => {
      const { tabId } = await connectedTab(false);
      send(tabId, text);
      await settleWidget();
      expect(written().replace('\x15', '')).toBe(shell);
    });
  });

  it('refuses a saved password holding controls with a text that says why, and types a clean one', async () => {
    const { tabId } = await connectedTab();
    const offers = passwordOffersOf(tabId)!;
    const send = (text: string) => offers.send(text, { key: 'host:h', user: null, prompt: 'Password:', said: '' });
    send('s3cret\nrm -rf ~');
    await settleWidget();
    expect(written()).toBe('');
    expect(useUi.getState().toasts.map((t) => [t.kind, t.text])).toEqual([
      [
        'error',
        'The saved password holds control characters (a line end, ESC or the like), which cannot be typed at a prompt: it was not sent. Update the saved password',
      ],
    ]);
    send('pass\tword ü');
    await settleWidget();
    expect(written()).toBe('pass\tword ü\r');
  });

  // Checked by the compiler (the build type-checks the tests): were typed text
  // a plain string, the directives below would be unused and fail the build.
  it('is made by the gate alone: a plain string cannot be typed', () => {
    const to = { type: (_text: TypedText) => {} };
    // @ts-expect-error a raw string from anywhere is refused
    to.type('rm -rf ~\r');
    // @ts-expect-error the back end's write takes typed text only
    void (() => api.sessionWrite(1, 'echo hi\r'));
    // @ts-expect-error nor does a feature's side of the tab
    void ((tab: TabSession) => tab.type('x'));
    to.type(typedText('ls'));
    expect(typedText('a\rb')).toBe('ab');
  });

  it('keeps the lines of a script apart: pasted as lines, run line by line', () => {
    expect(typedLines('a\r\nb\rc\n\n')).toBe('a\nb\nc');
    expect(runKeys('a\rb\n\nc\n')).toBe('a\rb\r\rc\r');
  });
});
