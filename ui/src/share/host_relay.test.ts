import { afterEach, describe, expect, it, vi } from 'vitest';
import { importShareKey } from './frames';
import { type FromRelayWorker, openHostRelay } from './host_relay';

// Stands in for the relay worker: records what the page posts, with what it
// transfers, and answers as the worker would.
class FakeWorker {
  static last: FakeWorker | null = null;
  posted: { message: { t: string }; transfer: Transferable[] }[] = [];
  terminated = false;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  constructor() {
    FakeWorker.last = this;
  }
  postMessage(message: { t: string }, transfer: Transferable[] = []) {
    this.posted.push({ message, transfer });
  }
  terminate() {
    this.terminated = true;
  }
  note(note: FromRelayWorker) {
    this.onmessage?.(new MessageEvent('message', { data: note }));
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
  FakeWorker.last = null;
});

async function opened() {
  vi.stubGlobal('Worker', FakeWorker);
  const keyBytes = new Uint8Array(32).fill(9);
  const pending = openHostRelay('wss://relay.test/h', keyBytes, await importShareKey(keyBytes), null);
  const worker = FakeWorker.last!;
  expect(worker.posted[0].message).toEqual({ t: 'connect', url: 'wss://relay.test/h', key: keyBytes });
  worker.note({ t: 'open' });
  return { relay: await pending, worker };
}

describe('host relay in a worker', () => {
  it('hands output buffers over once each, counts them as buffered and settles calls in order', async () => {
    const { relay, worker } = await opened();
    const shared = new Uint8Array(300);
    const pieces = [shared.subarray(0, 100), shared.subarray(100), new Uint8Array(50)];
    const first = relay.output(pieces, [1, 2]);
    const second = relay.frame(2, [new Uint8Array(7)], [1]);
    const posted = worker.posted.at(-2)!;
    expect(posted.message).toMatchObject({ t: 'output', ids: [1, 2] });
    expect(posted.transfer).toEqual([shared.buffer, pieces[2].buffer]);
    expect(relay.bufferedAmount).toBe(357);
    const order: string[] = [];
    void first.then(() => order.push('output'));
    void second.then((done) => order.push(`frame ${done.length}`));
    worker.note({ t: 'done', done: [{ direct: [], frame: null }], buffered: 4096 });
    worker.note({ t: 'done', done: [{ direct: [2], frame: new Uint8Array(37) }], buffered: 100 });
    await second;
    expect(order).toEqual(['output', 'frame 1']);
    expect(relay.bufferedAmount).toBe(100);
    worker.note({ t: 'buffered', amount: 0 });
    expect(relay.bufferedAmount).toBe(0);
  });

  it('a relay lost midway settles what waits with nothing delivered and says so once', async () => {
    const { relay, worker } = await opened();
    const closes: string[] = [];
    relay.onclose = () => closes.push('closed');
    const waiting = relay.frame(2, [new Uint8Array(3)], [1]);
    worker.note({ t: 'closed' });
    expect(await waiting).toEqual([]);
    expect(closes).toEqual(['closed']);
    expect(worker.terminated).toBe(true);
    expect(await relay.frame(2, [new Uint8Array(3)], [1])).toEqual([]);
  });

  it('passes the relay texts and frames on, and a refused socket fails the open', async () => {
    const { relay, worker } = await opened();
    const seen: unknown[] = [];
    relay.onmessage = (data) => seen.push(data);
    worker.note({ t: 'message', data: '{"t":"join","id":1}' });
    expect(seen).toEqual(['{"t":"join","id":1}']);

    const keyBytes = new Uint8Array(32);
    const refused = openHostRelay('wss://relay.test/x', keyBytes, await importShareKey(keyBytes), null);
    FakeWorker.last!.note({ t: 'closed' });
    await expect(refused).rejects.toThrow('the connection was refused');
    expect(FakeWorker.last!.terminated).toBe(true);
  });
});
