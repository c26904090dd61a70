import { Terminal } from '@xterm/xterm';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd } from '../../shell/fake_transport';
import { useSettings } from '../../stores/settings';
import { useUi } from '../../stores/ui';
import { decodeLinkKey, FRAME_MESSAGE, FRAME_TERMINAL, importShareKey, openShareFrame, sealShareFrame } from './frames';
import {
  giveKeyboard,
  hostHasKeyboard,
  setHostSocketFactory,
  shareOutput,
  shareSettled,
  startSharing,
  stopSharing,
  takeKeyboardBack,
  useShares,
} from './host';

const TAB = 't1';

class FakeRelay {
  static last: FakeRelay | null = null;
  readyState = 0;
  binaryType = 'blob';
  bufferedAmount = 0;
  sent: Uint8Array[] = [];
  closed = false;
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    FakeRelay.last = this;
    queueMicrotask(() => {
      this.readyState = 1;
      this.onopen?.();
    });
  }
  send(data: Uint8Array) {
    this.sent.push(data.slice());
  }
  close() {
    this.closed = true;
    this.readyState = 3;
  }
}

// Bounded wait for a condition, with what it waited for in the failure.
async function until(cond: () => boolean, what: string) {
  for (let i = 0; i < 400; i++) {
    if (cond()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function setup() {
  const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
  const typed: string[] = [];
  const failure = await startSharing(TAB, { term, type: (t) => typed.push(t), tab: () => ({ title: 'web' }) });
  expect(failure).toBeNull();
  const relay = FakeRelay.last!;
  const link = useShares.getState().shares[TAB].link!;
  const key = await importShareKey(decodeLinkKey(link.split('#')[1]));
  let guestSeq = 0;
  const fromGuest = async (id: number, type: number, body: string | object, seq = ++guestSeq) => {
    const bytes = new TextEncoder().encode(typeof body === 'string' ? body : JSON.stringify(body));
    const frame = await sealShareFrame(key, 'guest', type, bytes, seq);
    const data = new Uint8Array(4 + frame.length);
    new DataView(data.buffer).setUint32(0, id);
    data.set(frame, 4);
    relay.onmessage?.({ data: data.buffer });
    await shareSettled(TAB);
    return data.buffer;
  };
  const text = async (t: string) => {
    relay.onmessage?.({ data: t });
    await shareSettled(TAB);
  };
  // Every message sent so far: [guest id, decoded body].
  const sent = async () => {
    await shareSettled(TAB);
    const out: [number, unknown][] = [];
    for (const d of relay.sent) {
      const id = new DataView(d.buffer).getUint32(0);
      const opened = await openShareFrame(key, 'host', d.subarray(4));
      const body = new TextDecoder().decode(opened.body);
      out.push([id, opened.type === FRAME_MESSAGE ? JSON.parse(body) : body]);
    }
    return out;
  };
  const guests = () => useShares.getState().shares[TAB]?.guests ?? [];
  return { term, typed, relay, fromGuest, text, sent, guests, key };
}

beforeEach(() => {
  FakeRelay.last = null;
  fakeBackEnd((call) => {
    if (call.cmd === 'share_open')
      return {
        type: 'resolve',
        id: call.id,
        value: { socket: 'wss://relay.test/v1/share/R/host?ticket=T', link: 'https://relay.test/s/R', host: 'ann' },
      };
    return { type: 'resolve', id: call.id, value: null };
  });
  setHostSocketFactory((url) => new FakeRelay(url) as unknown as WebSocket);
  useSettings.getState().set({ locale: 'en' });
  useUi.setState({ toasts: [] });
});
afterEach(() => stopSharing(TAB));

describe('sharing host', () => {
  it('names guests, sends them the screen and ignores a second hello', async () => {
    const h = await setup();
    expect(h.relay.url).toBe('wss://relay.test/v1/share/R/host?ticket=T');
    await h.text('not json');
    await h.text('{"t":"join","id":"x"}');
    await h.text('{"t":"join","id":1}');
    await h.text('{"t":"join","id":2}');
    await h.text('{"t":"join","id":3}');
    h.term.write('prompt$ ');
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: '   ' });
    await h.fromGuest(2, FRAME_MESSAGE, { k: 'hello', name: 'x'.repeat(60) });
    await h.fromGuest(2, FRAME_MESSAGE, { k: 'hello', name: 'again' });
    await until(() => h.relay.sent.length >= 6, 'the two inits and screens');
    expect(h.guests().map((g) => g.name)).toEqual(['#1', 'x'.repeat(40), '']);
    const sent = await h.sent();
    const init = sent.find(([id, m]) => id === 1 && (m as { k?: string }).k === 'init');
    expect(init?.[1]).toMatchObject({ k: 'init', you: 1, host: 'ann', title: 'web', cols: 80, rows: 24, control: 0 });
    const screen = sent.find(([id, m]) => id === 1 && typeof m === 'string');
    expect(screen?.[1]).toContain('prompt$');
    expect(useUi.getState().toasts.map((t) => t.text)).toEqual([
      'A guest joined the session: #1',
      `A guest joined the session: ${'x'.repeat(40)}`,
    ]);
  });

  it('types only for the guest at the keyboard, once per frame even when the relay resends it', async () => {
    const h = await setup();
    await h.text('{"t":"join","id":1}');
    await h.text('{"t":"join","id":2}');
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: 'bob' });
    await h.fromGuest(1, FRAME_TERMINAL, 'too early\r');
    await h.fromGuest(2, FRAME_MESSAGE, { k: 'request' });
    expect(h.guests()[1].asking).toBe(false);
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'request' });
    expect(h.guests()[0].asking).toBe(true);
    giveKeyboard(TAB, 1);
    expect(hostHasKeyboard(TAB)).toBe(false);
    const once = await h.fromGuest(1, FRAME_TERMINAL, 'echo once\r');
    h.relay.onmessage?.({ data: once });
    await shareSettled(TAB);
    await h.fromGuest(2, FRAME_TERMINAL, 'not me\r');
    expect(h.typed).toEqual(['echo once\r']);
    await h.fromGuest(2, FRAME_MESSAGE, { k: 'release' });
    expect(hostHasKeyboard(TAB)).toBe(false);
    takeKeyboardBack(TAB);
    await h.fromGuest(1, FRAME_TERMINAL, 'after\r');
    expect(h.typed).toEqual(['echo once\r']);
    await h.text('{"t":"leave","id":2}');
    giveKeyboard(TAB, 2);
    expect(hostHasKeyboard(TAB)).toBe(true);
  });

  it('seals a broadcast once and sends one copy per guest', async () => {
    const h = await setup();
    await h.text('{"t":"join","id":1}');
    await h.text('{"t":"join","id":2}');
    h.relay.sent = [];
    takeKeyboardBack(TAB);
    await shareSettled(TAB);
    expect(h.relay.sent.map((d) => new DataView(d.buffer).getUint32(0))).toEqual([1, 2]);
    expect(h.relay.sent[0].subarray(4)).toEqual(h.relay.sent[1].subarray(4));
  });

  it('falls behind above 2 MiB buffered and sends a fresh screen once drained', async () => {
    const h = await setup();
    await h.text('{"t":"join","id":1}');
    h.term.write('$ ');
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: 'bob' });
    await until(() => h.relay.sent.length >= 3, 'the first init, screen and people');
    h.relay.bufferedAmount = 3 * 1024 * 1024;
    shareOutput(TAB, new TextEncoder().encode('lost output'));
    await new Promise((r) => setTimeout(r, 30));
    const before = h.relay.sent.length;
    shareOutput(TAB, new TextEncoder().encode('not collected'));
    await new Promise((r) => setTimeout(r, 30));
    expect(h.relay.sent.length).toBe(before);
    h.relay.bufferedAmount = 0;
    await until(() => h.relay.sent.length >= before + 2, 'the fresh init after the buffer drained');
    const sent = await h.sent();
    expect(sent.slice(before).map(([, m]) => (typeof m === 'string' ? 'screen' : (m as { k: string }).k))).toEqual(['init', 'screen']);
    shareOutput(TAB, new TextEncoder().encode('flowing'));
    await until(() => h.relay.sent.length >= before + 3, 'live output again');
    expect((await h.sent()).at(-1)?.[1]).toBe('flowing');
  });

  it('sends end before it closes the socket', async () => {
    const h = await setup();
    await h.text('{"t":"join","id":1}');
    h.relay.sent = [];
    stopSharing(TAB);
    expect(useShares.getState().shares[TAB]).toBeUndefined();
    await until(() => h.relay.closed, 'the socket to close');
    const opened = await openShareFrame(h.key, 'host', h.relay.sent[0].subarray(4));
    expect(JSON.parse(new TextDecoder().decode(opened.body))).toEqual({ k: 'end' });
  });

  it('a refused socket fails the start and leaves no share', async () => {
    setHostSocketFactory((url) => {
      const s = new FakeRelay(url);
      s.onopen = null;
      queueMicrotask(() => s.onclose?.());
      Object.defineProperty(s, 'onopen', { set: () => {}, get: () => null });
      return s as unknown as WebSocket;
    });
    const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
    const failure = await startSharing(TAB, { term, type: () => {}, tab: () => undefined });
    expect(failure).toMatchObject({ code: 'unknown', message: 'the connection was refused' });
    expect(useShares.getState().shares[TAB]).toBeUndefined();
  });
});
