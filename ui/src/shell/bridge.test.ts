import { beforeEach, describe, expect, it, vi } from 'vitest';
import { Channel, invoke, listen, receive, NO_BACK_END } from './bridge';
import { fakeBackEnd, type FakeBackEnd } from '../test/fake_transport';

let backEnd: FakeBackEnd;
beforeEach(() => {
  backEnd = fakeBackEnd();
});

const lastCall = () => backEnd.calls[backEnd.calls.length - 1];
// A call whose answer the test does not wait for.
const fire = (cmd: string, args?: unknown) => {
  invoke(cmd, args).catch(() => {});
};

describe('invoke', () => {
  it('sends the name and an empty object when no arguments are given', () => {
    fire('links_take');
    expect(lastCall()).toEqual({ type: 'invoke', id: lastCall().id, cmd: 'links_take', args: {} });
  });

  it('gives each call its own id and settles each with its own answer, in any order', async () => {
    const first = invoke('a');
    const second = invoke('b');
    const [a, b] = backEnd.calls;
    expect(a.id).not.toBe(b.id);
    backEnd.deliver({ type: 'resolve', id: b.id, value: 'two' });
    backEnd.deliver({ type: 'reject', id: a.id, error: 'Command a not found' });
    await expect(second).resolves.toBe('two');
    await expect(first).rejects.toBe('Command a not found');
  });

  it('rejects with exactly what the back end rejected with', async () => {
    const body = { code: 'not_found', message: 'host not found', detail: null };
    const call = invoke('host_delete', { id: 'x' });
    backEnd.deliver({ type: 'reject', id: lastCall().id, error: body });
    await expect(call).rejects.toEqual(body);
  });

  it('takes only the first answer of a call and ignores answers to no call', async () => {
    const call = invoke('x');
    const { id } = lastCall();
    backEnd.deliver({ type: 'resolve', id: id + 1000, value: 'stray' });
    backEnd.deliver({ type: 'resolve', id, value: 1 });
    backEnd.deliver({ type: 'reject', id, error: 'late' });
    await expect(call).resolves.toBe(1);
  });

  it('reads envelopes given as JSON text, and drops text that is not JSON', async () => {
    const call = invoke('x');
    // Taken first: the dropped text sends a warning of its own.
    const { id } = lastCall();
    backEnd.deliver('not json{');
    backEnd.deliver(JSON.stringify({ type: 'resolve', id, value: [1, 2] }));
    await expect(call).resolves.toEqual([1, 2]);
  });

  it.each([null, 7, 'null', { type: 'nonsense' }, { type: 'resolve' }, { type: 'channel', channel: 'x' }])(
    'ignores a malformed envelope: %j',
    (envelope) => {
      expect(() => receive(envelope)).not.toThrow();
    },
  );

  it('rejects arguments JSON cannot carry without sending them', async () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const before = backEnd.calls.length;
    await expect(invoke('x', cyclic)).rejects.toMatch(/circular/i);
    await expect(invoke('x', { n: 1n })).rejects.toMatch(/bigint/i);
    expect(backEnd.calls.length).toBe(before);
  });

  it('rejects every open call when the connection is lost', async () => {
    const calls = [invoke('a'), invoke('b')];
    backEnd.lost('gone');
    for (const call of calls) await expect(call).rejects.toBe('gone');
  });

  it('without a back end, rejects at once with a plain text', async () => {
    vi.resetModules();
    const fresh = await import('./bridge');
    await expect(fresh.invoke('links_take')).rejects.toBe(NO_BACK_END);
  });
});

describe('Channel', () => {
  it('travels in arguments as its reference, nested ones included', () => {
    const events = new Channel();
    const output = new Channel();
    expect(output.id).toBeGreaterThan(events.id);
    fire('session_open', { events, nested: { list: [output] } });
    expect(lastCall().args).toEqual({
      events: `__CHANNEL__:${events.id}`,
      nested: { list: [`__CHANNEL__:${output.id}`] },
    });
  });

  it('delivers 10,000 messages in the order they were sent', () => {
    const channel = new Channel<number>();
    const other = new Channel<number>();
    const seen: number[] = [];
    const otherSeen: number[] = [];
    channel.onmessage = (m) => seen.push(m);
    other.onmessage = (m) => otherSeen.push(m);
    for (let i = 0; i < 10_000; i++) {
      backEnd.deliver({ type: 'channel', channel: channel.id, message: i });
      if (i % 100 === 0) backEnd.deliver({ type: 'channel', channel: other.id, message: i });
    }
    expect(seen).toEqual(Array.from({ length: 10_000 }, (_, i) => i));
    expect(otherSeen).toHaveLength(100);
  });

  it('keeps messages that come before its handler is set, in order', () => {
    const channel = new Channel<string>();
    backEnd.deliver({ type: 'channel', channel: channel.id, message: 'a' });
    backEnd.deliver({ type: 'channel', channel: channel.id, message: 'b' });
    const seen: string[] = [];
    channel.onmessage = (m) => seen.push(m);
    backEnd.deliver({ type: 'channel', channel: channel.id, message: 'c' });
    expect(seen).toEqual(['a', 'b', 'c']);
  });

  it('hands bytes envelopes over as the Uint8Array they carry, in order with JSON messages', () => {
    const channel = new Channel<unknown>();
    const seen: unknown[] = [];
    channel.onmessage = (m) => seen.push(m);
    const first = new Uint8Array([0, 1, 255, 10]);
    const empty = new Uint8Array(0);
    backEnd.deliver({ type: 'bytes', channel: channel.id, data: first });
    backEnd.deliver({ type: 'channel', channel: channel.id, message: { kind: 'closed' } });
    backEnd.deliver({ type: 'bytes', channel: channel.id, data: empty });
    // Text where the bytes belong is no output (no base64 is ever decoded).
    backEnd.deliver({ type: 'bytes', channel: channel.id, data: 'AQI=' });
    expect(seen).toEqual([first, { kind: 'closed' }, empty]);
    expect(seen[0]).toBe(first);
  });

  it('goes on delivering after a handler throws', () => {
    const reported = vi.fn();
    vi.stubGlobal('reportError', reported);
    const channel = new Channel<number>();
    const seen: number[] = [];
    channel.onmessage = (m) => {
      if (m === 1) throw new Error('handler fault');
      seen.push(m);
    };
    for (const message of [0, 1, 2]) backEnd.deliver({ type: 'channel', channel: channel.id, message });
    expect(seen).toEqual([0, 2]);
    expect(reported).toHaveBeenCalledOnce();
    vi.unstubAllGlobals();
  });

  it('once closed, hands nothing more to its handler and keeps nothing for a later one', () => {
    const channel = new Channel<number>();
    const seen: number[] = [];
    channel.onmessage = (m) => seen.push(m);
    backEnd.deliver({ type: 'channel', channel: channel.id, message: 1 });
    channel.close();
    backEnd.deliver({ type: 'channel', channel: channel.id, message: 2 });
    backEnd.deliver({ type: 'bytes', channel: channel.id, data: new Uint8Array([1, 2]) });
    channel.onmessage = (m) => seen.push(m);
    expect(seen).toEqual([1]);
  });
});

describe('listen', () => {
  it('gets {event, payload} for its event only, until unlistened', () => {
    const seen: unknown[] = [];
    const unlisten = listen('vault-changed', (e) => seen.push(e));
    const other = listen('link-arrived', () => seen.push('wrong'));
    backEnd.deliver({ type: 'event', event: 'vault-changed', payload: null });
    unlisten();
    backEnd.deliver({ type: 'event', event: 'vault-changed', payload: 1 });
    other();
    expect(seen).toEqual([{ event: 'vault-changed', payload: null }]);
  });

  it('keeps each registration separate, and a throwing handler stops no other', () => {
    const reported = vi.fn();
    vi.stubGlobal('reportError', reported);
    const seen: string[] = [];
    const handler = () => seen.push('h');
    const off1 = listen('menu', () => {
      throw new Error('fault');
    });
    const off2 = listen('menu', handler);
    const off3 = listen('menu', handler);
    backEnd.deliver({ type: 'event', event: 'menu', payload: 'x' });
    off2();
    backEnd.deliver({ type: 'event', event: 'menu', payload: 'x' });
    off3();
    off1();
    expect(seen).toEqual(['h', 'h', 'h']);
    vi.unstubAllGlobals();
  });
});
