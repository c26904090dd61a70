import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OUTSIDE_TEXTS } from '../test/outside_texts';
import { FakePeer, useFakeRtc } from '../test/fake_rtc';
import type { InvokeEnvelope } from '../shell/envelope';
import { fakeBackEnd } from '../test/fake_transport';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import {
  encodeLinkKey,
  FRAME_MESSAGE,
  FRAME_TERMINAL,
  gcmSeal,
  importShareKey,
  openShareFrame,
  PieceJoiner,
  sealEarlierShareFrame,
  sealShareFrame,
  sendPieces,
} from './frames';
import { EARLIER_HELLO_MS, endKeyOf, JOIN_WORD_MS } from './guest_session';
import { useGuestPeople } from './guest_people';
import { closeGuest, guestName, guestSession, joinInvitation, openGuest, useInvite } from './join';

const room = 'AbCdEfGhIjKlMnOpQr_-09';
const keyBytes = Uint8Array.from({ length: 32 }, (_, i) => i + 1);
const link = `kelvo://join/${room}#${encodeLinkKey(keyBytes)}`;

// A relay socket the test drives: what the guest sent, and the host's side.
class FakeSocket {
  static last: FakeSocket | null = null;
  readyState = 0;
  binaryType: BinaryType = 'blob';
  sent: Uint8Array[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: ((e: { code: number }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.last = this;
  }
  send(data: Uint8Array) {
    this.sent.push(data);
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
}

let calls: InvokeEnvelope[] = [];
let seq = 0;

async function hostFrame(type: number, body: string | object, key = keyBytes, number = ++seq, party = 0n): Promise<ArrayBuffer> {
  const k = await importShareKey(key);
  const bytes = new TextEncoder().encode(typeof body === 'string' ? body : JSON.stringify(body));
  const frame = await sealShareFrame(k, 'host', type, bytes, number, party);
  return frame.buffer.slice(frame.byteOffset, frame.byteOffset + frame.byteLength) as ArrayBuffer;
}

const fakeSocket = (url: string) => new FakeSocket(url);

async function guestMessages(socket: FakeSocket): Promise<unknown[]> {
  const k = await importShareKey(keyBytes);
  const out: unknown[] = [];
  for (const f of socket.sent) {
    const opened = await openShareFrame(k, 'guest', f);
    out.push(
      opened.type === FRAME_MESSAGE ? JSON.parse(new TextDecoder().decode(opened.body)) : new TextDecoder().decode(opened.body),
    );
  }
  return out;
}

// Joins and waits for the socket; the session, its socket and a way to let chains run.
async function joined() {
  expect(openGuest(link, fakeSocket)).toBe(true);
  const id = useUi.getState().guests.at(-1)!.id;
  const session = guestSession(id)!;
  // The key import and the widget's first load take a while on a busy machine.
  const until = Date.now() + 10_000;
  while (!FakeSocket.last && Date.now() < until) await new Promise((r) => setTimeout(r, 5));
  const socket = FakeSocket.last!;
  expect(socket, 'the relay socket was never opened').not.toBeNull();
  socket.open();
  const deliver = async (data: ArrayBuffer) => {
    socket.onmessage?.({ data });
    // Handling a frame may queue a reply: the inbox first, then what it sent.
    await (session as unknown as { inbox: Promise<void> }).inbox;
    await session.flushed();
    await new Promise<void>((r) => session.term.write('', r));
  };
  const tab = () => ({
    ...useUi.getState().guests.find((g) => g.id === id)!,
    people: useGuestPeople.getState().byTab[id] ?? [],
  });
  const screen = () => session.term.buffer.active.getLine(0)?.translateToString(true) ?? '';
  return { id, session, socket, deliver, tab, screen };
}

beforeEach(() => {
  seq = 0;
  FakeSocket.last = null;
  calls = fakeBackEnd({ share_join: { socket: `wss://relay.test/v1/share/${room}/guest` } }, { otherwise: null }).calls;
  useSettings.getState().set({ sharing: true, locale: 'en' });
  useVault.setState({ snapshot: { ...emptySnapshot } });
  useUi.setState({ guests: [], toasts: [] });
  useInvite.getState().set(null);
});
afterEach(() => {
  for (const g of useUi.getState().guests) closeGuest(g.id);
});

describe('joining', () => {
  it('with sharing off keeps a good link for the dialog and refuses a bad one', () => {
    useSettings.getState().set({ sharing: false });
    joinInvitation(link, fakeSocket);
    expect(useInvite.getState().pending).toBe(link);
    expect(useUi.getState().guests).toEqual([]);
    useInvite.getState().set(null);
    joinInvitation(link.slice(0, -1), fakeSocket);
    expect(useInvite.getState().pending).toBeNull();
    expect(useUi.getState().toasts.at(-1)?.text).toBe('This is not a Kelvo invitation, or the link is incomplete');
  });

  it('opens one tab per room until it has ended', async () => {
    const { id, tab } = await joined();
    expect(openGuest(link, fakeSocket)).toBe(true);
    expect(useUi.getState().guests.map((g) => g.id)).toEqual([id]);
    guestSession(id)!.end('guest.ended.lost');
    expect(tab().state).toBe('ended');
    expect(openGuest(link, fakeSocket)).toBe(true);
    expect(useUi.getState().guests).toHaveLength(2);
  });

  it('names the guest after the account e-mail, else the dictionary word', () => {
    expect(guestName()).toBe('Guest');
    useVault.setState({
      snapshot: {
        ...emptySnapshot,
        cloud: { server: 's', email: 'ann@example.com', device_id: 'd', last_sync_at: null, revoked: false, pending: 0 },
      },
    });
    expect(guestName()).toBe('ann');
  });
});

describe('guest session', () => {
  it('says hello, mirrors the screen after init and types only with the keyboard', async () => {
    const { socket, deliver, tab, screen, session } = await joined();
    expect(calls.find((c) => c.cmd === 'share_join')?.args).toEqual({ room });
    expect(socket.url).toBe(`wss://relay.test/v1/share/${room}/guest`);
    await session.flushed();
    expect(await guestMessages(socket)).toEqual([{ k: 'hello', name: 'Guest' }]);

    await deliver(await hostFrame(FRAME_TERMINAL, 'before init'));
    expect(screen()).toBe('');
    await deliver(
      await hostFrame(FRAME_MESSAGE, {
        k: 'init',
        you: 2,
        host: 'ann',
        title: 'web',
        cols: 100,
        rows: 30,
        people: [{ id: 2, name: 'Guest' }],
        control: 0,
      }),
    );
    expect(tab()).toMatchObject({ state: 'live', me: 2, control: 0, hostName: 'ann', title: 'web' });
    expect([session.term.cols, session.term.rows]).toEqual([100, 30]);
    await deliver(await hostFrame(FRAME_TERMINAL, 'hello from host'));
    expect(screen()).toBe('hello from host');

    socket.sent = [];
    session.term.input('nope');
    await session.flushed();
    expect(socket.sent).toEqual([]);
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'people', people: [{ id: 2, name: 'Guest' }], control: 2 }));
    session.term.input('ls\r');
    await session.flushed();
    expect(await guestMessages(socket)).toEqual(['ls\r']);
    socket.sent = [];
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'people', people: [], control: 0 }));
    session.term.input('x');
    await session.flushed();
    expect(socket.sent).toEqual([]);
  });

  it("lays wide characters out in the host's widths", async () => {
    const { deliver, session } = await joined();
    await deliver(
      await hostFrame(FRAME_MESSAGE, {
        k: 'init',
        you: 2,
        host: 'ann',
        title: 'web',
        cols: 80,
        rows: 24,
        people: [],
        control: 0,
      }),
    );
    // U+1F600 takes two cells in the host's widget and in the shell's wcwidth.
    await deliver(await hostFrame(FRAME_TERMINAL, '\u{1F600}x'));
    expect(session.term.unicode.activeVersion).toBe('11');
    expect(session.term.buffer.active.cursorX).toBe(3);
  });

  it.each(OUTSIDE_TEXTS)("shows %s in the host's names and title as an escape", async (_what, text, shown) => {
    const { deliver, tab } = await joined();
    await deliver(
      await hostFrame(FRAME_MESSAGE, {
        k: 'init',
        you: 2,
        host: `ann ${text}`,
        title: `web ${text}`,
        cols: 80,
        rows: 24,
        people: [{ id: 2, name: `Guest ${text}` }],
        control: 0,
      }),
    );
    expect(tab()).toMatchObject({ hostName: `ann ${shown}`, title: `web ${shown}`, people: [{ id: 2, name: `Guest ${shown}` }] });
  });

  it('drops a host frame the relay sends again, and frames under another key', async () => {
    const { deliver, screen, tab } = await joined();
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'init', you: 1, cols: 80, rows: 24, people: [], control: 0 }));
    const frame = await hostFrame(FRAME_TERMINAL, 'once');
    await deliver(frame);
    await deliver(frame);
    expect(screen()).toBe('once');
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'end' }, new Uint8Array(32).fill(9)));
    expect(tab().state).toBe('live');
  });

  it('seals its own party into what it sends and takes no frame the host meant for another guest', async () => {
    const { socket, deliver, tab, session } = await joined();
    session.sendMessage({ k: 'request' });
    await session.flushed();
    const k = await importShareKey(keyBytes);
    const parties = await Promise.all(socket.sent.map(async (f) => (await openShareFrame(k, 'guest', f)).party));
    const mine = parties[0];
    expect(mine).not.toBe(0n);
    expect(parties).toEqual([mine, mine]);
    const other = mine ^ 1n;
    // Another guest's init, numbered above ours: neither taken nor in the way.
    await deliver(
      await hostFrame(FRAME_MESSAGE, { k: 'init', you: 1, cols: 80, rows: 24, people: [], control: 1 }, keyBytes, 10, other),
    );
    expect(tab().state).toBe('joining');
    await deliver(
      await hostFrame(FRAME_MESSAGE, { k: 'init', you: 2, cols: 80, rows: 24, people: [], control: 0 }, keyBytes, 5, mine),
    );
    expect(tab()).toMatchObject({ state: 'live', me: 2, control: 0 });
    session.askForKeyboard();
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'denied' }, keyBytes, 11, other));
    expect(tab().asked).toBe(true);
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'people', people: [], control: 1 }, keyBytes, 12));
    expect(tab()).toMatchObject({ control: 1, asked: false });
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'denied' }, keyBytes, 13, mine));
    expect(useUi.getState().toasts.map((t) => t.text)).toEqual(['The host declined the request']);
  });

  it("drops the tab's people when the tab closes", async () => {
    const { id, deliver } = await joined();
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'people', people: [{ id: 2, name: 'Guest' }], control: 0 }));
    expect(useGuestPeople.getState().byTab[id]).toEqual([{ id: 2, name: 'Guest' }]);
    closeGuest(id);
    expect(useGuestPeople.getState().byTab).toEqual({});
  });

  it('stays joining under a wrong key; bad JSON and unknown kinds change nothing', async () => {
    const { deliver, tab } = await joined();
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'init', you: 1 }, new Uint8Array(32).fill(9)));
    await deliver(await hostFrame(FRAME_MESSAGE, '{not json'));
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'dance' }));
    await deliver(new Uint8Array(10).buffer);
    expect(tab().state).toBe('joining');
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'init', you: 'x', cols: -1, rows: 'y', people: 'z', control: null }));
    expect(tab()).toMatchObject({ state: 'live', me: 0, control: 0, people: [] });
  });

  it('ends saying the host runs another version when its frames are in the earlier layout', async () => {
    const { deliver, tab } = await joined();
    // As that version seals them: its own labels, then type, number and body, no party.
    const k = await importShareKey(keyBytes);
    const body = new TextEncoder().encode(JSON.stringify({ k: 'init', you: 1, cols: 80, rows: 24, people: [], control: 0 }));
    const plain = new Uint8Array(9 + body.length);
    plain[0] = FRAME_MESSAGE;
    new DataView(plain.buffer).setBigUint64(1, 1n);
    plain.set(body, 9);
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const sealed = await gcmSeal(k, iv, new TextEncoder().encode('kelvo-share-v1-host'), plain);
    const frame = new Uint8Array(iv.length + sealed.length);
    frame.set(iv);
    frame.set(sealed, iv.length);
    await deliver(frame.buffer);
    expect(tab()).toMatchObject({ state: 'ended', ended: 'guest.ended.version' });
  });

  it('asks a silent host in the earlier layout too; only its answer there says version', async () => {
    const k = await importShareKey(keyBytes);
    const init = new TextEncoder().encode(JSON.stringify({ k: 'init', you: 1, cols: 80, rows: 24, people: [], control: 0 }));
    // The guest's frames as each layout opens them: [layout, message].
    const layouts = async (socket: FakeSocket) => {
      const out: [string, unknown][] = [];
      for (const f of socket.sent) {
        const opened = await openShareFrame(k, 'guest', f).catch(() => null);
        if (opened) out.push(['this', JSON.parse(new TextDecoder().decode(opened.body))]);
        else {
          const iv = f.slice(0, 12);
          const plain = new Uint8Array(
            await crypto.subtle.decrypt(
              { name: 'AES-GCM', iv, additionalData: new TextEncoder().encode('kelvo-share-v1-guest') },
              k,
              f.slice(12),
            ),
          );
          out.push(['earlier', JSON.parse(new TextDecoder().decode(plain.subarray(9)))]);
        }
      }
      return out;
    };
    const hello = { k: 'hello', name: 'Guest' };
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      // A host of this version answers at once: nothing more is sent.
      const answered = await joined();
      await answered.deliver(await hostFrame(FRAME_MESSAGE, { k: 'init', you: 1, cols: 80, rows: 24, people: [], control: 0 }));
      vi.advanceTimersByTime(EARLIER_HELLO_MS * 2);
      await answered.session.flushed();
      expect(await layouts(answered.socket)).toEqual([['this', hello]]);
      closeGuest(answered.id);
      FakeSocket.last = null;

      // A host of the earlier version hears the second hello and answers in its layout.
      const earlier = await joined();
      vi.advanceTimersByTime(EARLIER_HELLO_MS);
      await earlier.session.flushed();
      expect(await layouts(earlier.socket)).toEqual([
        ['this', hello],
        ['earlier', hello],
      ]);
      expect(EARLIER_HELLO_MS).toBeLessThan(10_000);
      expect(earlier.tab().state).toBe('joining');
      await earlier.deliver((await sealEarlierShareFrame(k, 'host', FRAME_MESSAGE, init, 1)).buffer as ArrayBuffer);
      expect(earlier.tab()).toMatchObject({ state: 'ended', ended: 'guest.ended.version' });
      closeGuest(earlier.id);
      FakeSocket.last = null;

      // Under a wrong key the tab stays joining, however long it waits, and
      // says after a while that the link may be wrong.
      const wrong = await joined();
      const otherKey = await importShareKey(new Uint8Array(32).fill(9));
      await wrong.deliver(await hostFrame(FRAME_MESSAGE, { k: 'init', you: 1 }, new Uint8Array(32).fill(9)));
      vi.advanceTimersByTime(EARLIER_HELLO_MS);
      await wrong.deliver((await sealEarlierShareFrame(otherKey, 'host', FRAME_MESSAGE, init, 1)).buffer as ArrayBuffer);
      expect(wrong.tab().unanswered).toBeFalsy();
      vi.advanceTimersByTime(JOIN_WORD_MS);
      expect(wrong.tab()).toMatchObject({ state: 'joining', unanswered: true });
      vi.advanceTimersByTime(120_000);
      await wrong.session.flushed();
      expect(wrong.tab().state).toBe('joining');
      closeGuest(wrong.id);
      FakeSocket.last = null;

      // A host that answers in time: no such word, then or later.
      const late = await joined();
      await late.deliver(await hostFrame(FRAME_MESSAGE, { k: 'init', you: 1, cols: 80, rows: 24, people: [], control: 0 }));
      vi.advanceTimersByTime(JOIN_WORD_MS * 2);
      expect(late.tab()).toMatchObject({ state: 'live' });
      expect(late.tab().unanswered).toBeFalsy();
    } finally {
      vi.useRealTimers();
    }
  });

  it('ends with the key of the close code or of the host message', async () => {
    const cases: [number, string][] = [
      [4000, 'guest.ended.stopped'],
      [4001, 'guest.ended.full'],
      [4004, 'guest.ended.missing'],
      [4008, 'guest.ended.slow'],
      [1006, 'guest.ended.lost'],
    ];
    for (const [code, key] of cases) expect(endKeyOf(code)).toBe(key);
    const { socket, tab, deliver } = await joined();
    await deliver(await hostFrame(FRAME_MESSAGE, { k: 'end' }));
    expect(tab()).toMatchObject({ state: 'ended', ended: 'guest.ended.stopped' });
    socket.onclose?.({ code: 4008 });
    expect(tab().ended).toBe('guest.ended.stopped');
  });
});

describe('guest session, direct path', () => {
  let undo: () => void = () => {};
  beforeEach(() => {
    undo = useFakeRtc();
  });
  afterEach(() => undo());

  // Through the offer and the channel's arrival; the guest's peer and channel.
  async function answered() {
    FakeSocket.last = null;
    const j = await joined();
    await j.deliver(await hostFrame(FRAME_MESSAGE, { k: 'init', you: 1, cols: 80, rows: 24, people: [], control: 1 }));
    await j.deliver(await hostFrame(FRAME_MESSAGE, { k: 'offer', sdp: 'v=0 offer' }));
    for (let i = 0; i < 200 && (await guestMessages(j.socket)).length < 2; i++) await new Promise((r) => setTimeout(r, 5));
    const peer = FakePeer.made.at(-1)!;
    const channel = peer.announce();
    const fromChannel = async (data: ArrayBuffer) => {
      for (const piece of sendPieces(new Uint8Array(data))) channel.receive(piece);
      await (j.session as unknown as { inbox: Promise<void> }).inbox;
      await new Promise<void>((r) => j.session.term.write('', r));
    };
    return { ...j, peer, channel, fromChannel };
  }

  async function channelMessages(sent: Uint8Array[]): Promise<unknown[]> {
    const k = await importShareKey(keyBytes);
    const joiner = new PieceJoiner();
    const out: unknown[] = [];
    for (const m of sent) {
      const f = joiner.push(m);
      if (f) out.push(new TextDecoder().decode((await openShareFrame(k, 'guest', f)).body));
    }
    return out;
  }

  it('answers the offer, keeps channel frames aside until switch and then sends over the channel', async () => {
    const { socket, peer, channel, fromChannel, deliver, screen, tab, session } = await answered();
    expect(peer.remoteDescription).toEqual({ type: 'offer', sdp: 'v=0 offer' });
    expect((await guestMessages(socket)).at(-1)).toEqual({ k: 'answer', sdp: 'v=0 answer' });
    const relayed = await hostFrame(FRAME_TERMINAL, 'A');
    const switchFrame = await hostFrame(FRAME_MESSAGE, { k: 'switch' });
    const direct = await hostFrame(FRAME_TERMINAL, 'B');
    channel.open();
    await fromChannel(direct);
    expect(screen()).toBe('');
    await deliver(relayed);
    expect(screen()).toBe('A');
    socket.sent = [];
    await deliver(switchFrame);
    expect(screen()).toBe('AB');
    expect(await guestMessages(socket)).toEqual([{ k: 'switched' }]);
    expect(tab().direct).toBe(true);
    session.term.input('ls\r');
    await session.flushed();
    expect(await channelMessages(channel.sent)).toEqual(['ls\r']);
    expect(socket.sent).toHaveLength(1);
  });

  it('after losing the channel says relay and shows nothing until the next init', async () => {
    for (const lose of ['close', 'fail'] as const) {
      const { socket, peer, channel, deliver, screen, tab } = await answered();
      channel.open();
      await deliver(await hostFrame(FRAME_MESSAGE, { k: 'switch' }));
      expect(tab().direct).toBe(true);
      socket.sent = [];
      if (lose === 'close') channel.close();
      else peer.fail();
      await deliver(await hostFrame(FRAME_TERMINAL, 'stale'));
      expect(screen(), lose).toBe('');
      expect(tab().direct).toBe(false);
      expect(peer.closed).toBe(true);
      expect(await guestMessages(socket)).toEqual([{ k: 'relay' }]);
      await deliver(await hostFrame(FRAME_MESSAGE, { k: 'init', you: 1, cols: 80, rows: 24, people: [], control: 0 }));
      await deliver(await hostFrame(FRAME_TERMINAL, 'fresh'));
      expect(screen()).toBe('fresh');
      for (const g of useUi.getState().guests) closeGuest(g.id);
    }
  });

  it('a switch that beats the channel waits for it', async () => {
    FakeSocket.last = null;
    const j = await joined();
    await j.deliver(await hostFrame(FRAME_MESSAGE, { k: 'offer', sdp: 'v=0 offer' }));
    for (let i = 0; i < 200 && (await guestMessages(j.socket)).length < 2; i++) await new Promise((r) => setTimeout(r, 5));
    j.socket.sent = [];
    await j.deliver(await hostFrame(FRAME_MESSAGE, { k: 'switch' }));
    expect(j.socket.sent).toEqual([]);
    FakePeer.made.at(-1)!.announce().open();
    for (let i = 0; i < 200 && !j.tab().direct; i++) await new Promise((r) => setTimeout(r, 5));
    expect(await guestMessages(j.socket)).toEqual([{ k: 'switched' }]);
    expect(j.tab().direct).toBe(true);
  });

  it('a switch without any attempt keeps the relay; without WebRTC an offer goes unanswered', async () => {
    FakeSocket.last = null;
    const j = await joined();
    await j.deliver(await hostFrame(FRAME_MESSAGE, { k: 'switch' }));
    expect((await guestMessages(j.socket)).at(-1)).toEqual({ k: 'relay' });
    expect(j.tab().direct).toBe(false);
    closeGuest(j.id);
    undo();
    delete (globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection;
    FakeSocket.last = null;
    const k = await joined();
    await k.deliver(await hostFrame(FRAME_MESSAGE, { k: 'offer', sdp: 'v=0 offer' }));
    await new Promise((r) => setTimeout(r, 20));
    expect(await guestMessages(k.socket)).toEqual([{ k: 'hello', name: 'Guest' }]);
  });
});
