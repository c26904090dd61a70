import { Terminal } from '@xterm/xterm';
import { OUTSIDE_TEXTS } from '../test/outside_texts';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd } from '../test/fake_transport';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { DIRECT_ATTEMPT_MS } from './direct';
import { FakePeer, useFakeRtc } from '../test/fake_rtc';
import {
  decodeLinkKey,
  FRAME_MESSAGE,
  FRAME_TERMINAL,
  importShareKey,
  openShareFrame,
  PieceJoiner,
  sealEarlierShareFrame,
  sealShareFrame,
} from './frames';
import {
  denyKeyboard,
  giveKeyboard,
  hostHasKeyboard,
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

const fakeRelay = (url: string) => new FakeRelay(url) as unknown as WebSocket;

// Bounded wait for a condition, with what it waited for in the failure.
async function until(cond: () => boolean | Promise<boolean>, what: string) {
  for (let i = 0; i < 400; i++) {
    if (await cond()) return;
    await new Promise((r) => setTimeout(r, 5));
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function setup() {
  const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
  const typed: string[] = [];
  const failure = await startSharing(TAB, { term, type: (t) => typed.push(t), tab: () => ({ title: 'web' }) }, fakeRelay);
  expect(failure).toBeNull();
  const relay = FakeRelay.last!;
  const link = useShares.getState().shares[TAB].link!;
  const key = await importShareKey(decodeLinkKey(link.split('#')[1]));
  // Each guest numbers its own frames and seals them with its own party.
  const seqs = new Map<number, number>();
  const nextSeq = (id: number) => {
    seqs.set(id, (seqs.get(id) ?? 0) + 1);
    return seqs.get(id)!;
  };
  const fromGuest = async (id: number, type: number, body: string | object, seq = nextSeq(id), party = partyOf(id)) => {
    const bytes = new TextEncoder().encode(typeof body === 'string' ? body : JSON.stringify(body));
    const frame = await sealShareFrame(key, 'guest', type, bytes, seq, party);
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
  // Every message sent so far: [guest id, decoded body, party it is sealed with].
  const sentWithParty = async () => {
    await shareSettled(TAB);
    const out: [number, unknown, bigint][] = [];
    for (const d of relay.sent) {
      const id = new DataView(d.buffer).getUint32(0);
      const opened = await openShareFrame(key, 'host', d.subarray(4));
      const body = new TextDecoder().decode(opened.body);
      out.push([id, opened.type === FRAME_MESSAGE ? JSON.parse(body) : body, opened.party]);
    }
    return out;
  };
  const sent = async () => (await sentWithParty()).map(([id, m]): [number, unknown] => [id, m]);
  const guests = () => useShares.getState().shares[TAB]?.guests ?? [];
  return { term, typed, relay, fromGuest, text, sent, sentWithParty, guests, key };
}

// Guests 1 and 2 join a share whose screen holds a prompt, and say hello.
async function bobAndEve(h: Awaited<ReturnType<typeof setup>>) {
  await h.text('{"t":"join","id":1}');
  await h.text('{"t":"join","id":2}');
  h.term.write('$ ');
  await h.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: 'bob' });
  await h.fromGuest(2, FRAME_MESSAGE, { k: 'hello', name: 'eve' });
}

// The party a test guest seals its frames with.
const partyOf = (id: number) => 0x5eed_0000n + BigInt(id);

// A frame from the relay as it came under one guest id, handed on under another.
function relabel(data: ArrayBuffer, id: number): ArrayBuffer {
  const copy = data.slice(0);
  new DataView(copy).setUint32(0, id);
  return copy;
}

beforeEach(() => {
  FakeRelay.last = null;
  fakeBackEnd(
    { share_open: { socket: 'wss://relay.test/v1/share/R/host?ticket=T', link: 'https://relay.test/s/R', host: 'ann' } },
    { otherwise: null },
  );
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

  it.each(OUTSIDE_TEXTS)('keeps a guest named with %s as the views show it, escaped', async (_what, text, shown) => {
    const h = await setup();
    await h.text('{"t":"join","id":1}');
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: `bob ${text}` });
    await until(() => h.guests()[0]?.name !== '', 'the guest named');
    expect(h.guests().map((g) => g.name)).toEqual([`bob ${shown}`]);
  });

  it('tells a guest of the earlier layout apart from one under a wrong key', async () => {
    const h = await setup();
    const hello = new TextEncoder().encode(JSON.stringify({ k: 'hello', name: 'old' }));
    const relayed = async (id: number, frame: Uint8Array) => {
      const data = new Uint8Array(4 + frame.length);
      new DataView(data.buffer).setUint32(0, id);
      data.set(frame, 4);
      h.relay.onmessage?.({ data: data.buffer });
      await shareSettled(TAB);
    };
    const wrongKey = await importShareKey(new Uint8Array(32).fill(9));
    for (const id of [1, 2, 3]) await h.text(`{"t":"join","id":${id}}`);
    // 1 runs the earlier version; 2 has a wrong key, in either layout; 3 is
    // of this version and sends its hello in both, as a guest does when the
    // host is slow to answer.
    await relayed(1, await sealEarlierShareFrame(h.key, 'guest', FRAME_MESSAGE, hello, 1));
    await relayed(1, await sealEarlierShareFrame(h.key, 'guest', FRAME_MESSAGE, hello, 2));
    await relayed(2, await sealEarlierShareFrame(wrongKey, 'guest', FRAME_MESSAGE, hello, 1));
    await relayed(2, await sealShareFrame(wrongKey, 'guest', FRAME_MESSAGE, hello, 2, partyOf(2)));
    await h.fromGuest(3, FRAME_MESSAGE, { k: 'hello', name: 'new' });
    await relayed(3, await sealEarlierShareFrame(h.key, 'guest', FRAME_MESSAGE, hello, 2));
    expect(h.guests().map(({ name, otherVersion }) => [name, otherVersion ?? false])).toEqual([
      ['', true],
      ['', false],
      ['new', false],
    ]);
    expect(useUi.getState().toasts.map((t) => t.text)).toEqual([
      'A guest runs another version of Kelvo and cannot join this session. Install the same version of Kelvo on both computers.',
      'A guest joined the session: new',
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

  it('types no frame relabelled under the id of the guest at the keyboard, and names no guest after another', async () => {
    const h = await setup();
    await h.text('{"t":"join","id":1}');
    await h.text('{"t":"join","id":2}');
    const hello = await h.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: 'bob' });
    await h.fromGuest(2, FRAME_MESSAGE, { k: 'hello', name: 'eve' });
    giveKeyboard(TAB, 1);
    const one = await h.fromGuest(1, FRAME_TERMINAL, 'echo one\r');
    giveKeyboard(TAB, 2);
    // Guest 1's old line, re-sent by the relay as guest 2's while guest 2 types.
    h.relay.onmessage?.({ data: relabel(one, 2) });
    await shareSettled(TAB);
    await h.fromGuest(2, FRAME_TERMINAL, 'echo two\r');
    expect(h.typed).toEqual(['echo one\r', 'echo two\r']);

    // Guest 1's hello under an id the relay made up, and after guest 1 left
    // under a fresh id: neither names anyone.
    await h.text('{"t":"join","id":3}');
    h.relay.onmessage?.({ data: relabel(hello, 3) });
    await h.text('{"t":"leave","id":1}');
    await h.text('{"t":"join","id":1}');
    h.relay.onmessage?.({ data: hello });
    await shareSettled(TAB);
    expect(h.guests().map((g) => [g.id, g.name, g.asking])).toEqual([
      [2, 'eve', false],
      [3, '', false],
      [1, '', false],
    ]);
    // A new guest under the old id is heard with its own party.
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: 'ann' }, 1, 0x0a11n);
    expect(h.guests().find((g) => g.id === 1)?.name).toBe('ann');
  });

  it("seals a frame for one guest with that guest's party, one for several with none", async () => {
    const h = await setup();
    await bobAndEve(h);
    await h.fromGuest(2, FRAME_MESSAGE, { k: 'request' });
    denyKeyboard(TAB, 2);
    await until(async () => (await h.sent()).some(([, m]) => (m as { k?: string }).k === 'denied'), 'the denial');
    const sent = await h.sentWithParty();
    const partyOfKind = (id: number, k: string) => sent.find(([to, m]) => to === id && (m as { k?: string }).k === k)?.[2];
    expect(partyOfKind(1, 'init')).toBe(partyOf(1));
    expect(partyOfKind(2, 'init')).toBe(partyOf(2));
    expect(partyOfKind(2, 'denied')).toBe(partyOf(2));
    expect(sent.filter(([to, m]) => to === 1 && typeof m === 'string').map(([, , p]) => p)).toEqual([partyOf(1)]);
    // The people list after both hellos went to both guests as one frame.
    expect(sent.filter(([, m]) => (m as { k?: string }).k === 'people').at(-1)?.[2]).toBe(0n);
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
    expect(sent.slice(before).map(([, m]) => (typeof m === 'string' ? 'screen' : (m as { k: string }).k))).toEqual([
      'init',
      'screen',
    ]);
    shareOutput(TAB, new TextEncoder().encode('flowing'));
    await until(() => h.relay.sent.length >= before + 3, 'live output again');
    expect((await h.sent()).at(-1)?.[1]).toBe('flowing');
  });

  it('a fresh screen for every guest follows all their inits and is sealed once', async () => {
    const h = await setup();
    await bobAndEve(h);
    await until(() => h.relay.sent.length >= 8, 'both first inits, screens and people');
    h.relay.bufferedAmount = 3 * 1024 * 1024;
    shareOutput(TAB, new TextEncoder().encode('lost output'));
    await new Promise((r) => setTimeout(r, 30));
    const before = h.relay.sent.length;
    h.relay.bufferedAmount = 0;
    await until(() => h.relay.sent.length >= before + 4, 'the fresh inits and screens');
    const sent = (await h.sent()).slice(before, before + 4);
    expect(sent.map(([id, m]) => [id, typeof m === 'string' ? 'screen' : (m as { k: string }).k])).toEqual([
      [1, 'init'],
      [2, 'init'],
      [1, 'screen'],
      [2, 'screen'],
    ]);
    expect(h.relay.sent[before + 2].subarray(4)).toEqual(h.relay.sent[before + 3].subarray(4));
  });

  it('cuts a batch of output into frames of at most 196,608 bytes, in order, without losing a byte', async () => {
    const h = await setup();
    await h.text('{"t":"join","id":1}');
    h.term.write('$ ');
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: 'bob' });
    await until(() => h.relay.sent.length >= 3, 'the first init, screen and people');
    const before = h.relay.sent.length;
    // Three messages within one batch; the frame edge falls inside the second.
    const pieces = [100_000, 150_000, 30_000].map((n, i) => new Uint8Array(n).fill(0x61 + i));
    for (const piece of pieces) shareOutput(TAB, piece);
    await until(() => h.relay.sent.length >= before + 2, 'two frames of output');
    const frames = (await h.sent()).slice(before).map(([, body]) => body as string);
    expect(frames.map((f) => f.length)).toEqual([196_608, 280_000 - 196_608]);
    expect(frames.join('')).toBe('a'.repeat(100_000) + 'b'.repeat(150_000) + 'c'.repeat(30_000));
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
    const refused = (url: string) => {
      const s = new FakeRelay(url);
      s.onopen = null;
      queueMicrotask(() => s.onclose?.());
      Object.defineProperty(s, 'onopen', { set: () => {}, get: () => null });
      return s as unknown as WebSocket;
    };
    const term = new Terminal({ cols: 80, rows: 24, allowProposedApi: true });
    const failure = await startSharing(TAB, { term, type: () => {}, tab: () => undefined }, refused);
    expect(failure).toMatchObject({ code: 'unknown', message: 'the connection was refused' });
    expect(useShares.getState().shares[TAB]).toBeUndefined();
  });
});

describe('sharing host, direct path', () => {
  let undo: () => void = () => {};
  beforeEach(() => {
    undo = useFakeRtc();
    (globalThis as { kelvoIceServers?: unknown }).kelvoIceServers = [{ urls: 'stun:127.0.0.1:3478' }];
  });
  afterEach(() => {
    undo();
    delete (globalThis as { kelvoIceServers?: unknown }).kelvoIceServers;
    vi.useRealTimers();
  });

  const kinds = (sent: [number, unknown][]) => sent.map(([, m]) => (typeof m === 'string' ? 'bytes' : (m as { k: string }).k));

  // A guest that said hello and got an offer; the host's peer and channel.
  async function offered(h: Awaited<ReturnType<typeof setup>>) {
    await h.text('{"t":"join","id":1}');
    h.term.write('$ ');
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: 'bob' }, 1);
    await until(() => FakePeer.made.length === 1, 'the peer connection');
    const peer = FakePeer.made[0];
    await until(async () => {
      const got = kinds(await h.sent());
      return ['offer', 'init', 'bytes'].every((k) => got.includes(k));
    }, 'the offer and the screen');
    await shareSettled(TAB);
    return { peer, channel: peer.channel! };
  }

  it('offers, takes the answer and switches only after switch has gone out on the relay', async () => {
    const h = await setup();
    const { peer, channel } = await offered(h);
    expect(peer.config).toEqual({ iceServers: [{ urls: 'stun:127.0.0.1:3478' }] });
    expect(channel.label).toBe('kelvo');
    const sent = await h.sent();
    expect(sent).toContainEqual([1, { k: 'offer', sdp: 'v=0 offer' }]);
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'answer', sdp: 'v=0 answer' }, 2);
    expect(peer.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0 answer' });

    giveKeyboard(TAB, 1);
    channel.open();
    await shareSettled(TAB);
    expect(kinds(await h.sent()).at(-1)).toBe('switch');
    expect(h.guests()[0].direct).toBe(true);

    // The guest's keystroke on the channel beats its `switched` on the relay;
    // the relay keystroke sent before `switched` is still typed first.
    const seal = async (seq: number, type: number, body: string | object) => {
      const bytes = new TextEncoder().encode(typeof body === 'string' ? body : JSON.stringify(body));
      return sealShareFrame(h.key, 'guest', type, bytes, seq, partyOf(1));
    };
    const late = await seal(5, FRAME_TERMINAL, 'channel\r');
    channel.receive(Uint8Array.of(1, ...late.subarray(0, 10)));
    channel.receive(Uint8Array.of(0, ...late.subarray(10)));
    await shareSettled(TAB);
    expect(h.typed).toEqual([]);
    await h.fromGuest(1, FRAME_TERMINAL, 'relay\r', 3);
    expect(h.typed).toEqual(['relay\r']);
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'switched' }, 4);
    expect(h.typed).toEqual(['relay\r', 'channel\r']);

    // Output now leaves on the channel, led by 0 for a one-piece frame.
    const onRelay = h.relay.sent.length;
    shareOutput(TAB, new TextEncoder().encode('live'));
    await until(() => channel.sent.length > 0, 'output on the channel');
    await shareSettled(TAB);
    expect(h.relay.sent.length).toBe(onRelay);
    const joiner = new PieceJoiner();
    const frame = channel.sent.map((m) => joiner.push(m)).find((f) => f !== null)!;
    expect(channel.sent[0][0]).toBe(0);
    expect(new TextDecoder().decode((await openShareFrame(h.key, 'host', frame)).body)).toBe('live');
  });

  it('falls back to the relay with a fresh init when the channel closes, the peer fails or the guest says relay', async () => {
    for (const lose of ['close', 'fail', 'relay'] as const) {
      const h = await setup();
      const { peer, channel } = await offered(h);
      await h.fromGuest(1, FRAME_MESSAGE, { k: 'answer', sdp: 'v=0 answer' }, 2);
      channel.open();
      await shareSettled(TAB);
      await h.fromGuest(1, FRAME_MESSAGE, { k: 'switched' }, 3);
      expect(h.guests()[0].direct).toBe(true);
      h.relay.sent = [];
      if (lose === 'close') channel.close();
      else if (lose === 'fail') peer.fail();
      else await h.fromGuest(1, FRAME_MESSAGE, { k: 'relay' }, 4);
      await until(() => h.relay.sent.length >= 2, `the init after ${lose}`);
      expect(kinds(await h.sent()).slice(0, 2), lose).toEqual(['init', 'bytes']);
      expect(h.guests()[0].direct).toBe(false);
      expect(peer.closed).toBe(true);
      // No second attempt, and output stays on the relay.
      expect(FakePeer.made).toHaveLength(1);
      shareOutput(TAB, new TextEncoder().encode('relayed'));
      await until(async () => (await h.sent()).some(([, m]) => m === 'relayed'), 'output on the relay');
      stopSharing(TAB);
      FakePeer.made = [];
    }
  });

  it('drops an attempt whose channel has not opened after 15 s; a late open does nothing', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true, toFake: ['setTimeout', 'clearTimeout'] });
    const h = await setup();
    const { peer, channel } = await offered(h);
    await vi.advanceTimersByTimeAsync(DIRECT_ATTEMPT_MS - 500);
    expect(peer.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(peer.closed).toBe(true);
    const before = h.relay.sent.length;
    channel.open();
    await shareSettled(TAB);
    expect(h.relay.sent.length).toBe(before);
    expect(h.guests()[0].direct).toBe(false);
  });

  it('a refused answer drops the attempt; nothing is offered without WebRTC', async () => {
    const h = await setup();
    await h.text('{"t":"join","id":1}');
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: 'bob' }, 1);
    await until(() => FakePeer.made.length === 1, 'the peer connection');
    FakePeer.made[0].failRemote = true;
    await until(async () => kinds(await h.sent()).includes('offer'), 'the offer');
    await h.fromGuest(1, FRAME_MESSAGE, { k: 'answer', sdp: 'v=0 answer' }, 2);
    expect(FakePeer.made[0].closed).toBe(true);
    stopSharing(TAB);
    undo();
    delete (globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection;
    const g = await setup();
    await g.text('{"t":"join","id":1}');
    await g.fromGuest(1, FRAME_MESSAGE, { k: 'hello', name: 'bob' }, 1);
    await until(async () => kinds(await g.sent()).includes('init'), 'the init');
    await shareSettled(TAB);
    expect(kinds(await g.sent())).not.toContain('offer');
  });
});
