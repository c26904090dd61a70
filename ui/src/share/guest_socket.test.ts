import { afterEach, describe, expect, it, vi } from 'vitest';
import { MessagePump, type MessageReader } from './guest_socket';
import { settle } from '../test/settle';

// A stream's reader the test feeds; counts the reads asked for.
class FakeReader implements MessageReader {
  reads = 0;
  private queue: { done: boolean; value?: string | ArrayBuffer | Uint8Array }[] = [];
  private waiting: ((r: { done: boolean; value?: string | ArrayBuffer | Uint8Array }) => void) | null = null;
  read() {
    this.reads += 1;
    const next = this.queue.shift();
    if (next) return Promise.resolve(next);
    return new Promise<{ done: boolean; value?: string | ArrayBuffer | Uint8Array }>((r) => (this.waiting = r));
  }
  push(value: string | ArrayBuffer | Uint8Array | null) {
    const item = value === null ? { done: true } : { done: false, value };
    const waiting = this.waiting;
    this.waiting = null;
    if (waiting) waiting(item);
    else this.queue.push(item);
  }
}

const sizes = (batches: (string | ArrayBuffer)[][]) =>
  batches.map((b) => b.map((m) => (typeof m === 'string' ? m : m.byteLength)));

describe('the guest socket worker reading ahead', () => {
  it('hands on what has arrived together, stops at the window until handled, and ends with the stream', async () => {
    const reader = new FakeReader();
    const batches: (string | ArrayBuffer)[][] = [];
    const pump = new MessagePump(reader, (b) => batches.push(b), 100);
    const running = pump.run();
    reader.push(new ArrayBuffer(30));
    reader.push('{"t":"text"}');
    reader.push(new ArrayBuffer(30));
    await settle();
    reader.push(new ArrayBuffer(50));
    reader.push(new ArrayBuffer(10));
    await settle();
    // 30 + 30 + 50 = 110 bytes wait to be handled: the 10 stays unread.
    expect(sizes(batches)).toEqual([[30, '{"t":"text"}', 30], [50]]);
    const reads = reader.reads;
    await settle();
    expect(reader.reads).toBe(reads);
    pump.handled(20);
    await settle();
    expect(sizes(batches).at(-1)).toEqual([10]);
    pump.handled(100);
    reader.push(null);
    await running;
    expect(batches).toHaveLength(3);
  });

  it('hands a view of bytes on as a buffer of just those bytes', async () => {
    const reader = new FakeReader();
    const batches: (string | ArrayBuffer)[][] = [];
    const pump = new MessagePump(reader, (b) => batches.push(b));
    const running = pump.run();
    reader.push(new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4));
    reader.push(null);
    await running;
    expect(batches.flat().map((m) => [...new Uint8Array(m as ArrayBuffer)])).toEqual([[1, 2, 3]]);
  });
});

describe('the guest socket worker', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  // The worker's report of how its socket ended, for a stream whose `closed` settles so.
  async function endReported(closed: () => Promise<{ closeCode?: number }>): Promise<unknown[]> {
    class FakeStream {
      opened = Promise.resolve({ readable: new ReadableStream({ start: (c) => c.close() }), writable: new WritableStream() });
      closed = closed();
      close() {}
    }
    vi.stubGlobal('WebSocketStream', FakeStream);
    const posted: unknown[] = [];
    vi.spyOn(self, 'postMessage').mockImplementation((m: unknown) => void posted.push(m));
    vi.resetModules();
    await import('./guest_socket_worker');
    self.onmessage!(new MessageEvent('message', { data: { t: 'connect', url: 'wss://relay/v1/share/r/guest' } }));
    await vi.waitFor(() => expect(posted.at(-1)).toMatchObject({ t: 'closed' }));
    return posted;
  }

  it.each([
    ['a clean close', () => Promise.resolve({ closeCode: 4004 }), 4004],
    // The relay's close frame came, then the connection was not ended cleanly.
    [
      'an unclean end after a close frame',
      () => Promise.reject(Object.assign(new Error('not cleanly closed'), { closeCode: 4001 })),
      4001,
    ],
    ['an end without a close frame', () => Promise.reject(new Error('not cleanly closed')), 1006],
  ])('reports %s with its code', async (_, closed, code) => {
    expect(await endReported(closed)).toEqual([{ t: 'open' }, { t: 'closed', code }]);
  });
});
