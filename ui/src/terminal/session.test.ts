import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ILink, ILinkProvider } from '@xterm/xterm';
import type { InvokeEnvelope } from '../shell/envelope';
import { fakeBackEnd, HOLD, rejected } from '../test/fake_transport';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { useVault, emptySnapshot } from '../stores/vault';
import { registerTerminalContribution } from './contributions';
import { notifyNetwork, stopNetworkWatcherForTests } from './network';
import { disposeTab, openHostTab, openLocalTab, resetRegistryForTests, sessionOf, terminalWidget } from './registry';
import { WRITE_PIECE } from './input_queue';
import { opensLink } from './links';
import { reconnectDelays, osc7Directory, type TerminalSession } from './session';
import { pressedKeys, runKeys } from './typed_text';
import { settle, settleTimers } from '../test/settle';

const HOST = '11111111-1111-4111-8111-111111111111';

// A back end that answers session_open with ids from 7 on, holds session_write
// answers until the test releases them, and resolves everything else with null.
function backEnd() {
  let nextId = 7;
  const held: InvokeEnvelope[] = [];
  let holdOpen = false;
  let attachFails = false;
  const openCalls: InvokeEnvelope[] = [];
  const open = (_args: unknown, call: InvokeEnvelope) => {
    openCalls.push(call);
    return holdOpen ? HOLD : nextId++;
  };
  const fake = fakeBackEnd(
    {
      session_open: open,
      local_terminal: open,
      session_attach: () => (attachFails ? rejected('session closed') : null),
      session_write: (_args: unknown, call: InvokeEnvelope) => {
        held.push(call);
        return HOLD;
      },
    },
    { otherwise: null },
  );
  const channelOf = (call: InvokeEnvelope, key: string) =>
    Number(String((call.args as Record<string, unknown>)[key]).split(':')[1]);
  return {
    fake,
    held,
    openCalls,
    holdOpens: (on: boolean) => (holdOpen = on),
    failAttach: (on: boolean) => (attachFails = on),
    answer: fake.answer,
    reject: (call: InvokeEnvelope, error: unknown) => fake.answer(call, rejected(error)),
    event: (call: InvokeEnvelope, message: unknown) =>
      fake.deliver({ type: 'channel', channel: channelOf(call, 'events'), message: JSON.stringify(message) }),
    output: (call: InvokeEnvelope, bytes: Uint8Array) =>
      fake.deliver({ type: 'bytes', channel: channelOf(call, 'output'), data: bytes }),
    calls: (cmd: string) => fake.calls.filter((c) => c.cmd === cmd),
  };
}

// xterm parses writes on a timer of its own; give it a turn.
const settleWidget = () => settleTimers(5);

let be: ReturnType<typeof backEnd>;

// The controllers here are read right after their tabs open. The tests move
// the clock by minutes and tell the controllers of the network themselves.
beforeAll(() => {
  stopNetworkWatcherForTests();
  return terminalWidget.load();
});

beforeEach(() => {
  vi.useFakeTimers();
  be = backEnd();
  useVault.setState({
    snapshot: {
      ...emptySnapshot,
      hosts: [
        {
          id: HOST,
          label: 'web',
          address: 'web.example',
          port: 22,
          group_id: null,
          tags: [],
          auth: { kind: 'inline', username: 'root', has_password: true, key_id: null },
          startup_snippet_id: null,
          os: null,
          pinned: false,
          forwards: [],
          agent_forwarding: false,
          created_at: 0,
          updated_at: 0,
        },
      ],
    },
  });
  useUi.setState({ tabs: [], active: 'home' });
  useSettings.getState().set({ autoReconnect: true, suggestions: false, terminalLinks: true });
  notifyNetwork('online');
});

afterEach(() => {
  vi.unstubAllGlobals();
  resetRegistryForTests();
  vi.useRealTimers();
});

async function openConnected() {
  const tabId = openHostTab(HOST)!;
  const session = sessionOf(tabId)!;
  void session.connect();
  await settle();
  const open = be.openCalls.at(-1)!;
  be.event(open, { type: 'connected' });
  await settle();
  return { tabId, session, open };
}

// A paste as the web view hands it over: a paste event on the widget's input.
function clipboardPaste(session: TerminalSession, text: string) {
  const clipboardData = new DataTransfer();
  clipboardData.setData('text/plain', text);
  session.term.textarea!.dispatchEvent(new ClipboardEvent('paste', { clipboardData, bubbles: true, cancelable: true }));
}

const tabOf = (id: string) => useUi.getState().tabs.find((t) => t.id === id)!;

describe('a page loaded again', () => {
  it('takes over the running session on new channels, and opens one when it has ended', async () => {
    const tabId = openHostTab(HOST)!;
    const session = sessionOf(tabId)!;
    session.adoptSession(42);
    void session.connect();
    await settle();
    expect(be.openCalls).toEqual([]);
    const [attach] = be.calls('session_attach');
    expect(attach.args).toMatchObject({ id: 42 });
    // No `connected` comes again: the shell was running all along.
    expect(tabOf(tabId).status).toBe('connected');
    expect(be.calls('session_resize').map((c) => c.args)).toEqual([{ id: 42, cols: session.term.cols, rows: session.term.rows }]);
    be.output(attach, new Uint8Array(300).fill(0x61));
    await settleWidget();
    await vi.advanceTimersByTimeAsync(40);
    expect(be.calls('session_ack').map((c) => c.args)).toEqual([{ id: 42, bytes: 300 }]);

    const other = sessionOf(openHostTab(HOST)!)!;
    other.adoptSession(43);
    be.failAttach(true);
    void other.connect();
    await settle();
    // A new session, and the host's startup snippet does not run again.
    expect(be.openCalls.map((c) => c.args)).toEqual([expect.objectContaining({ hostId: HOST, runStartup: false })]);
  });
});

describe('acknowledgements', () => {
  it('sums what the widget consumed within 30 ms into one ack', async () => {
    const { open } = await openConnected();
    for (let i = 0; i < 3; i++) be.output(open, new Uint8Array(1000).fill(0x61));
    await settleWidget();
    await vi.advanceTimersByTimeAsync(40);
    const acks = be.calls('session_ack');
    expect(acks.map((c) => c.args)).toEqual([{ id: 7, bytes: 3000 }]);
  });

  it('hands the chunks to the widget through the pump, in order, and acknowledges each once parsed', async () => {
    const { session, open } = await openConnected();
    const write = vi.spyOn(session.term, 'write');
    for (const letter of 'abcde') be.output(open, new TextEncoder().encode(letter.repeat(400)));
    // The widget holds one piece at a time, so it never holds the page long.
    expect(write.mock.calls.map(([data]) => new TextDecoder().decode(data as Uint8Array))).toEqual(['a'.repeat(400)]);
    expect(be.calls('session_ack')).toEqual([]);
    await settleWidget();
    // What waited meanwhile goes in one write, in order.
    expect(write.mock.calls.map(([data]) => new TextDecoder().decode(data as Uint8Array))).toEqual([
      'a'.repeat(400),
      [...'bcde'].map((letter) => letter.repeat(400)).join(''),
    ]);
    await vi.advanceTimersByTimeAsync(40);
    expect(be.calls('session_ack').map((c) => c.args)).toEqual([{ id: 7, bytes: 2000 }]);
  });

  it('draws its own note after the output that came before it', async () => {
    const { session, open } = await openConnected();
    const write = vi.spyOn(session.term, 'write');
    be.output(open, new TextEncoder().encode('first'));
    be.output(open, new TextEncoder().encode('last words'));
    be.event(open, { type: 'closed', reason: 'exited', exit_status: 0, error: null });
    await settleWidget();
    await settleWidget();
    await settleWidget();
    const written = write.mock.calls.map(([data]) => (typeof data === 'string' ? data : new TextDecoder().decode(data)));
    expect(written).toHaveLength(3);
    expect(written.slice(0, 2)).toEqual(['first', 'last words']);
    expect(written[2]).toContain('session ended');
  });

  it('keeps output that came before the id and acknowledges it once the id arrives', async () => {
    be.holdOpens(true);
    const tabId = openHostTab(HOST)!;
    const session = sessionOf(tabId)!;
    void session.connect();
    await settle();
    const open = be.openCalls.at(-1)!;
    be.output(open, new Uint8Array(500));
    await settleWidget();
    await vi.advanceTimersByTimeAsync(40);
    expect(be.calls('session_ack')).toEqual([]);
    be.answer(open, 9);
    await settle();
    expect(be.calls('session_ack').map((c) => c.args)).toEqual([{ id: 9, bytes: 500 }]);
  });

  it('closes an id that comes back to a stale attempt at once', async () => {
    be.holdOpens(true);
    const tabId = openHostTab(HOST)!;
    const session = sessionOf(tabId)!;
    void session.connect();
    await settle();
    const first = be.openCalls.at(-1)!;
    void session.connect();
    await settle();
    be.answer(first, 41);
    await settle();
    expect(be.calls('session_close').map((c) => c.args)).toEqual([{ id: 41 }]);
    expect(session.sessionId).toBeNull();
  });
});

describe('input', () => {
  it('keeps one write in flight and sends what was typed meanwhile in one more', async () => {
    const { session } = await openConnected();
    session.type(pressedKeys('a'));
    await settle();
    session.type(pressedKeys('b'));
    session.type(pressedKeys('c'));
    await settle();
    expect(be.held.map((c) => (c.args as { data: string }).data)).toEqual(['a']);
    be.answer(be.held[0], null);
    await settle();
    expect(be.held.map((c) => (c.args as { data: string }).data)).toEqual(['a', 'bc']);
  });

  it('sends a large paste as writes of at most WRITE_PIECE, one at a time and in order', async () => {
    const { session } = await openConnected();
    // A pair of surrogates straddles the first cut: it goes whole with the second write.
    const paste = 'p'.repeat(WRITE_PIECE - 1) + '😀' + 'q'.repeat(WRITE_PIECE) + 'r';
    session.type(pressedKeys(paste));
    const sent: string[] = [];
    for (let i = 0; i < 5 && be.held.length > sent.length; i++) {
      expect(be.held).toHaveLength(sent.length + 1);
      const call = be.held[sent.length];
      sent.push((call.args as { data: string }).data);
      be.answer(call, null);
      await settle();
    }
    expect(sent.map((piece) => piece.length)).toEqual([WRITE_PIECE - 1, WRITE_PIECE, 3]);
    expect(sent.join('')).toBe(paste);
  });

  // Drawn in the frame callback, the echo would reach the screen a paint later.
  it.each([
    ['a key', true],
    ['output nobody typed for', false],
  ])('the output parsed after %s is drawn before the next animation frame: %s', async (_, typed) => {
    const { session, open } = await openConnected();
    const element = document.body.appendChild(document.createElement('div'));
    session.mount(element);
    await vi.advanceTimersByTimeAsync(50);
    if (typed) session.onInput('q');
    be.output(open, new TextEncoder().encode('q'));
    await settleWidget();
    expect(element.querySelector('.xterm-rows')?.textContent?.includes('q')).toBe(typed);
    element.remove();
  });

  it('drops the queue when a write fails; the next keystroke starts afresh', async () => {
    const { session } = await openConnected();
    session.type(pressedKeys('x'));
    await settle();
    session.type(pressedKeys('y'));
    be.reject(be.held[0], { code: 'session_closed', message: 'closed', detail: null });
    await settle();
    expect(be.held).toHaveLength(1);
    session.type(pressedKeys('z'));
    await settle();
    expect(be.held.map((c) => (c.args as { data: string }).data)).toEqual(['x', 'z']);
  });

  // The shell asked for bracketed paste; whatever the text holds, the frame
  // ends once, where the paste ends.
  describe.each([
    ['the clipboard', (session: TerminalSession, text: string) => clipboardPaste(session, text)],
    ['a snippet', (session: TerminalSession, text: string) => session.insert(text)],
  ])('a paste from %s', (_from, paste) => {
    it.each([
      ['an end marker', 'echo safe\x1b[201~\rrm -rf ~', 'echo safe[201~\rrm -rf ~'],
      ['a start marker', '\x1b[200~ls', '[200~ls'],
      ['a bare ESC', 'a\x1bb\x1b', 'ab'],
      ['a one-byte CSI', 'a\u009b201~b', 'a201~b'],
      ['other C1 controls', '\u0080x\u009fy\u0090', 'xy'],
      ['plain text', 'ls -l\tmé', 'ls -l\tmé'],
    ])('holding %s', async (_what, text, inner) => {
      const { session } = await openConnected();
      session.mount(document.body.appendChild(document.createElement('div')));
      be.output(be.openCalls.at(-1)!, new TextEncoder().encode('\x1b[?2004h'));
      await settleWidget();
      paste(session, text);
      await settle();
      const sent = be.held.map((c) => (c.args as { data: string }).data).join('');
      expect(sent).toBe(`\x1b[200~${inner}\x1b[201~`);
    });
  });

  it('reconnects a closed tab on Enter only', async () => {
    const { tabId, session, open } = await openConnected();
    be.event(open, { type: 'closed', reason: 'user', exit_status: null, error: null });
    await settle();
    expect(tabOf(tabId).status).toBe('closed');
    const before = be.openCalls.length;
    session.onInput('x');
    await settle();
    expect(be.openCalls.length).toBe(before);
    session.onInput('\r');
    await settle();
    expect(be.openCalls.length).toBe(before + 1);
  });
});

describe('reconnection', () => {
  const timeout = { code: 'timeout', message: 'timed out', detail: null };

  it('retries a lost connection on the delay table and gives up after eight', async () => {
    const { tabId, open } = await openConnected();
    be.event(open, { type: 'closed', reason: 'lost', exit_status: null, error: null });
    await settle();
    const seen: number[] = [];
    for (let n = 0; n < reconnectDelays.length; n++) {
      const reconnect = tabOf(tabId).reconnect!;
      expect(reconnect.attempt).toBe(n + 1);
      seen.push(Math.round((reconnect.at - Date.now()) / 1000));
      await vi.advanceTimersByTimeAsync(reconnectDelays[n] * 1000);
      await settle();
      be.event(be.openCalls.at(-1)!, { type: 'closed', reason: 'failed', exit_status: null, error: timeout });
      await settle();
    }
    expect(seen).toEqual([1, 2, 4, 8, 15, 30, 30, 30]);
    expect(tabOf(tabId).reconnect).toBeNull();
    expect(tabOf(tabId).gaveUp).toBe(8);
  });

  it('ends the series at once on a failure that is not transient', async () => {
    const { tabId, session, open } = await openConnected();
    be.event(open, { type: 'closed', reason: 'lost', exit_status: null, error: null });
    await settle();
    await vi.advanceTimersByTimeAsync(1000);
    await settle();
    be.event(be.openCalls.at(-1)!, {
      type: 'closed',
      reason: 'failed',
      exit_status: null,
      error: { code: 'auth_failed', message: 'no', detail: null },
    });
    await settle();
    expect(tabOf(tabId).reconnect).toBeNull();
    expect(tabOf(tabId).gaveUp).toBeNull();
    expect(session.reconnectAttempt).toBe(0);
  });

  it('does not retry a first attempt that fails, nor a user close', async () => {
    const tabId = openHostTab(HOST)!;
    void sessionOf(tabId)!.connect();
    await settle();
    be.event(be.openCalls.at(-1)!, { type: 'closed', reason: 'failed', exit_status: null, error: timeout });
    await settle();
    expect(tabOf(tabId).reconnect).toBeNull();

    const other = await openConnected();
    be.event(other.open, { type: 'closed', reason: 'user', exit_status: null, error: null });
    await settle();
    expect(tabOf(other.tabId).reconnect).toBeNull();
  });

  it('waits for the network while offline and starts a new series when it returns', async () => {
    const { tabId, open } = await openConnected();
    notifyNetwork('offline');
    be.event(open, { type: 'closed', reason: 'lost', exit_status: null, error: null });
    await settle();
    expect(tabOf(tabId).reconnect).toEqual({ attempt: 1, at: 0, network: true });
    const before = be.openCalls.length;
    notifyNetwork('online');
    await settle();
    expect(be.openCalls.length).toBe(before + 1);
  });

  it('closes the tab when its shell exits normally after 1.5 s, keeps it before', async () => {
    const quick = await openConnected();
    await vi.advanceTimersByTimeAsync(1000);
    be.event(quick.open, { type: 'closed', reason: 'exited', exit_status: 0, error: null });
    await settle();
    expect(tabOf(quick.tabId).status).toBe('closed');

    const late = await openConnected();
    await vi.advanceTimersByTimeAsync(2000);
    be.event(late.open, { type: 'closed', reason: 'exited', exit_status: 0, error: null });
    await settle();
    expect(useUi.getState().tabs.some((t) => t.id === late.tabId)).toBe(false);
    expect(sessionOf(late.tabId)).toBeUndefined();
  });

  it('ignores events of a tab already closed', async () => {
    const { tabId, open } = await openConnected();
    useUi.getState().removeTab(tabId);
    expect(() => be.event(open, { type: 'log', entry: { code: 'shell_ready' } })).not.toThrow();
  });
});

describe('snippet runs', () => {
  const written = () => be.held.map((c) => (c.args as { data: string }).data);

  it('types a pending script 300 ms after the login output pauses', async () => {
    const tabId = openHostTab(HOST, 'uptime\n')!;
    void sessionOf(tabId)!.connect();
    await settle();
    const open = be.openCalls.at(-1)!;
    be.event(open, { type: 'connected' });
    await settle();
    be.output(open, new TextEncoder().encode('Welcome\r\n'));
    await vi.advanceTimersByTimeAsync(200);
    be.output(open, new TextEncoder().encode('$ '));
    await vi.advanceTimersByTimeAsync(200);
    expect(written()).toEqual([]);
    await vi.advanceTimersByTimeAsync(150);
    expect(written()).toEqual(['uptime\r']);
    expect(tabOf(tabId).runState).toBe('running');
  });

  it('types it 3 s after connecting at the latest, and marks it done behind a prompt sign', async () => {
    const tabId = openHostTab(HOST, 'sleep 1')!;
    void sessionOf(tabId)!.connect();
    await settle();
    const open = be.openCalls.at(-1)!;
    be.event(open, { type: 'connected' });
    await settle();
    for (let i = 0; i < 14; i++) {
      be.output(open, new TextEncoder().encode('.'));
      await vi.advanceTimersByTimeAsync(220);
    }
    expect(written()).toEqual(['sleep 1\r']);
    be.answer(be.held[0], null);
    be.output(open, new TextEncoder().encode('\r\nPassword: '));
    await vi.advanceTimersByTimeAsync(800);
    expect(tabOf(tabId).runState).toBe('running');
    be.output(open, new TextEncoder().encode('\r\nme@box:~$ '));
    await vi.advanceTimersByTimeAsync(800);
    expect(tabOf(tabId).runState).toBe('done');
  });
});

describe('network watcher', () => {
  it('checks connected host tabs on wake, never local ones', async () => {
    await openConnected();
    const localId = openLocalTab();
    void sessionOf(localId)!.connect();
    await settle();
    be.event(be.openCalls.at(-1)!, { type: 'connected' });
    await settle();
    notifyNetwork('wake');
    await settle();
    expect(be.calls('session_check').map((c) => c.args)).toEqual([{ id: 7 }]);
  });
});

describe('links', () => {
  // The link the widget's pointer handling would pick at column x of the first
  // line: the first of its providers (server-marked links, then printed ones)
  // that has one there.
  async function linkAt(session: TerminalSession, x: number): Promise<ILink | undefined> {
    const core = (session.term as unknown as { _core: { _linkProviderService: { linkProviders: ILinkProvider[] } } })._core;
    for (const provider of core._linkProviderService.linkProviders) {
      const links = await new Promise<ILink[] | undefined>((done) => provider.provideLinks(1, done));
      const link = links?.find((l) => l.range.start.x <= x && x <= l.range.end.x);
      if (link) return link;
    }
    return undefined;
  }

  const osc8 = (uri: string, text: string) => `\x1b]8;;${uri}\x1b\\${text}\x1b]8;;\x1b\\`;

  it.each([
    ['a marked web link', osc8('https://example.org/a', 'docs'), 'https://example.org/a'],
    ['a marked link whose text is a link too', osc8('https://example.org/b', 'https://example.org/c'), 'https://example.org/b'],
    ['a printed web link', 'https://example.org/d', 'https://example.org/d'],
  ])('%s opens only on a Ctrl-click, once, and never asks natively', async (_what, line, opened) => {
    // The page's own dialog and navigation, which the widget falls back on.
    const confirm = vi.fn(() => true);
    const open = vi.fn(() => null);
    vi.stubGlobal('confirm', confirm);
    vi.stubGlobal('open', open);
    const { session, open: call } = await openConnected();
    session.mount(document.body.appendChild(document.createElement('div')));
    be.output(call, new TextEncoder().encode(line));
    await settleWidget();
    const link = await linkAt(session, 2);
    expect(link).toBeDefined();
    link!.activate(new MouseEvent('click'), link!.text);
    expect(confirm).not.toHaveBeenCalled();
    expect(be.calls('open_link')).toEqual([]);
    link!.activate(new MouseEvent('click', { ctrlKey: true }), link!.text);
    expect(be.calls('open_link').map((c) => c.args)).toEqual([{ url: opened }]);
    expect(confirm).not.toHaveBeenCalled();
    expect(open).not.toHaveBeenCalled();
  });

  it.each([
    ['https://example.org/', { ctrlKey: true }, true, true],
    ['http://example.org/', { metaKey: true }, true, true],
    ['https://example.org/', {}, true, false],
    ['https://example.org/', { ctrlKey: true }, false, false],
    ['javascript:alert(1)', { ctrlKey: true }, true, false],
    ['file:///etc/passwd', { ctrlKey: true }, true, false],
    ['not a link', { ctrlKey: true }, true, false],
  ])('%s with %j, links on: %s, opens: %s', (uri, keys, on, opens) => {
    useSettings.getState().set({ terminalLinks: on });
    expect(opensLink(new MouseEvent('click', keys), uri)).toBe(opens);
  });
});

describe('banners', () => {
  // What the widget shows of the banner's first lines.
  const shown = (session: TerminalSession, rows: number) =>
    Array.from({ length: rows }, (_, y) => session.term.buffer.active.getLine(y)!.translateToString(true));

  it.each([
    ['colours and a title', 'Hi \x1b[31mred\x1b[0m\x1b]0;pwned\x07', ['Hi \\033[31mred\\033[0m\\033]0;pwned\\007']],
    ['a lone carriage return', 'ok\rxx', ['ok\\015xx']],
    ['a right-to-left override', 'file \u202Eexe.txt', ['file \\u202Eexe.txt']],
    ['tabs and both line ends', 'a\tb\r\nc\nd', ['a       b', 'c', 'd']],
  ])('with %s shows the text, not its controls', async (_what, text, lines) => {
    const { open, session } = await openConnected();
    be.event(open, { type: 'banner', text });
    await settleWidget();
    expect(shown(session, lines.length)).toEqual(lines);
    expect(session.term.buffer.active.cursorX).toBe(lines.at(-1)!.length);
  });
});

describe('settings changes', () => {
  // Setting a scheme redraws the widget, and fitting waits for the page's
  // restyle: each only when what it follows changed.
  it.each([
    ['an unrelated setting', { tips: false }, false, false],
    ['the page theme, the scheme following it', { theme: 'light' }, true, false],
    ['the font size', { fontSize: 17 }, false, true],
  ] as const)('%s %o: new scheme %s, fitted again %s', (_, change, rethemed, refitted) => {
    useSettings.getState().set({ theme: 'dark', termTheme: 'auto', tips: true, fontSize: 14 });
    const tabId = openHostTab(HOST)!;
    const session = sessionOf(tabId)!;
    const scheme = session.term.options.theme;
    const refit = vi.spyOn(session, 'refit');
    useSettings.getState().set(change);
    session.applySettings(useSettings.getState());
    expect(session.term.options.theme !== scheme).toBe(rethemed);
    expect(refit.mock.calls.length > 0).toBe(refitted);
  });

  // Each widget's colours are a style sheet: a theme switch restyles the page
  // once for every tab whose scheme it replaces, so hidden tabs wait.
  it('a hidden pane keeps its scheme until it shows, then takes the latest', () => {
    useSettings.getState().set({ theme: 'dark', termTheme: 'auto' });
    const session = sessionOf(openHostTab(HOST)!)!;
    const pane = document.body.appendChild(document.createElement('div'));
    pane.hidden = true;
    session.mount(pane.appendChild(document.createElement('div')));
    const dark = session.term.options.theme;
    useSettings.getState().set({ theme: 'light' });
    session.applySettings(useSettings.getState());
    expect(session.term.options.theme).toBe(dark);
    pane.hidden = false;
    session.shown();
    expect(session.term.options.theme?.background).not.toBe(dark?.background);
    const light = session.term.options.theme;
    // Shown again with nothing held: the scheme is not set anew.
    session.shown();
    expect(session.term.options.theme).toBe(light);
    pane.remove();
  });
});

describe('attached features', () => {
  // What the features of every tab opened from here on heard, in order.
  const heard: string[] = [];
  const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
  beforeAll(() => {
    registerTerminalContribution({
      id: 'test-listener',
      attach: () => ({
        key: (event) => (heard.push(`key ${event.key}`), event.key !== 'F2'),
        typed: (data) => heard.push(`typed ${JSON.stringify(data)}`),
        inserted: () => heard.push('inserted'),
        forgetLine: () => heard.push('forget line'),
        output: (bytes) => heard.push(`output ${text(bytes)}`),
        event: (event) => heard.push(`event ${event.type}`),
        sessionClosed: () => heard.push('closed'),
        settings: () => heard.push('settings'),
        dispose: () => heard.push('dispose'),
      }),
    });
    // After the listener: sees only the keys the listener lets through.
    registerTerminalContribution({
      id: 'test-second',
      attach: () => ({ key: (event) => (heard.push(`second ${event.key}`), true) }),
    });
  });
  beforeEach(() => void heard.splice(0));

  it('hear what happens in their tab, in order, until it goes', async () => {
    const { tabId, session, open } = await openConnected();
    session.mount(document.body.appendChild(document.createElement('div')));
    session.onInput('l');
    be.output(open, new TextEncoder().encode('hi'));
    await settleWidget();
    be.event(open, { type: 'banner', text: 'x' });
    session.insert('ls');
    session.applySettings(useSettings.getState());
    be.event(open, { type: 'closed', reason: 'user', exit_status: null, error: null });
    await settle();
    disposeTab(tabId);
    expect(heard).toEqual([
      'forget line',
      'event connected',
      'typed "l"',
      'output hi',
      'event banner',
      'inserted',
      // The widget hands a paste on as it does typing.
      'typed "ls"',
      'settings',
      'closed',
      'forget line',
      'dispose',
    ]);
  });

  it('stop a key at the first feature that takes it, and keep its default from the page', async () => {
    const { session } = await openConnected();
    session.mount(document.body.appendChild(document.createElement('div')));
    const press = (key: string) => {
      const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
      session.term.textarea!.dispatchEvent(event);
      return event.defaultPrevented;
    };
    heard.splice(0);
    expect(press('F2')).toBe(true);
    expect(heard).toEqual(['key F2']);
    heard.splice(0);
    expect(press('F3')).toBe(false);
    expect(heard).toEqual(['key F3', 'second F3']);
  });
});

describe('helpers', () => {
  it.each([
    ['file://box/home/me', '/home/me'],
    ['file://box/srv/my%20dir', '/srv/my dir'],
    ['not a url', null],
  ])('OSC 7 %s → %s', (payload, dir) => expect(osc7Directory(payload)).toBe(dir));

  it('turns a script into typed lines, each with Enter', () => {
    expect(runKeys('a\r\nb\n\n')).toBe('a\rb\r');
  });
});

describe('character widths', () => {
  // Where the cursor stands after each line, counted as the server's wcwidth
  // counts: emoji and CJK take two cells, a combining mark none.
  it.each([
    ['a😀b|', 5],
    ['日本|', 5],
    ['e\u0301|', 2],
    ['──|', 3],
  ])('%j leaves the cursor at column %i', async (text, column) => {
    const tabId = openHostTab(HOST)!;
    const { term } = sessionOf(tabId)!;
    let parsed = false;
    term.write(text, () => (parsed = true));
    await settleWidget();
    expect(parsed).toBe(true);
    expect(term.buffer.active.cursorX).toBe(column);
  });
});

// V8 collects on request only with its flag set, which may be set late.
setFlagsFromString('--expose-gc');
const collectGarbage = runInNewContext('gc') as () => void;

describe('a closed tab', () => {
  it('leaves nothing in the page that holds its controller or its widget', async () => {
    // In a function of its own, so that no variable of the test holds them.
    const closed = async () => {
      const { tabId, session, open } = await openConnected();
      session.mount(document.body.appendChild(document.createElement('div')));
      be.output(open, new TextEncoder().encode('hi\r\n'));
      await settleWidget();
      const held = [new WeakRef(session), new WeakRef(session.term)];
      disposeTab(tabId);
      // What the back end still sends on the tab's channels.
      be.output(open, new TextEncoder().encode('late'));
      be.event(open, { type: 'closed', reason: 'user', exit_status: null, error: null });
      return held;
    };
    const held = await closed();
    vi.useRealTimers();
    // A weak reference holds its target until the task that made it is over,
    // and a timer the page had already set may still hold the widget for a
    // moment: collected again after each task, within a bound.
    const deadline = Date.now() + 5_000;
    do {
      await new Promise((r) => setTimeout(r, 20));
      collectGarbage();
    } while (held.some((ref) => ref.deref() !== undefined) && Date.now() < deadline);
    expect(held.map((ref) => ref.deref() === undefined)).toEqual([true, true]);
  });
});
