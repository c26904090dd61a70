import { afterEach, describe, expect, it, vi } from 'vitest';
import { createWorkerSocket } from './worker_socket';

// Stands in for the socket worker: records what the page posts and lets the
// test post back as the worker would.
class FakeWorker {
  static last: FakeWorker | null = null;
  posted: unknown[] = [];
  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  constructor() {
    FakeWorker.last = this;
  }
  postMessage(message: unknown) {
    this.posted.push(message);
  }
  note(data: unknown) {
    this.onmessage?.(new MessageEvent('message', { data }));
  }
}

afterEach(() => {
  vi.unstubAllGlobals();
  FakeWorker.last = null;
});

describe('worker socket', () => {
  it('is not offered where the page cannot start workers', () => {
    vi.stubGlobal('Worker', undefined);
    expect(createWorkerSocket('ws://x')).toBeUndefined();
  });

  it('connects the worker, passes sends on and replays its notes as socket events in order', () => {
    vi.stubGlobal('Worker', FakeWorker);
    const socket = createWorkerSocket('ws://h/bridge?token=t')!;
    const worker = FakeWorker.last!;
    const seen: unknown[] = [];
    for (const type of ['open', 'message', 'error', 'close'])
      socket.addEventListener(type, (e) => seen.push(type === 'message' ? (e as MessageEvent).data : type));
    socket.send('{"type":"invoke"}');
    const frame = new ArrayBuffer(3);
    worker.note({ type: 'open' });
    worker.note({ type: 'messages', data: ['text', frame] });
    worker.note({ type: 'messages', data: ['later'] });
    worker.note({ type: 'close' });
    expect(worker.posted).toEqual([
      { type: 'connect', url: 'ws://h/bridge?token=t' },
      { type: 'send', text: '{"type":"invoke"}' },
    ]);
    expect(seen).toEqual(['open', 'text', frame, 'later', 'close']);
  });

  it('reports a worker that fails as a socket error', () => {
    vi.stubGlobal('Worker', FakeWorker);
    const socket = createWorkerSocket('ws://x')!;
    const errors: string[] = [];
    socket.addEventListener('error', () => errors.push('error'));
    FakeWorker.last!.onerror?.(new Event('error'));
    expect(errors).toEqual(['error']);
  });
});
