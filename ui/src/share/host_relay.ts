// The sharing host's relay socket: frames sealed and sent in the relay worker
// (relay_worker.ts) where the page can start one, else in the page itself.
// Either way frames go out in the order they were asked for, and each call
// resolves once its frames are handed to the socket.
import { EVERY_GUEST } from './frames';
import { type Delivered, RelaySender } from './relay_sender';

export type ToRelayWorker =
  | { t: 'connect'; url: string; key: Uint8Array }
  | { t: 'frame'; type: number; body: Uint8Array[]; ids: number[]; directAfter: number; to: bigint }
  | { t: 'output'; pieces: Uint8Array[]; ids: number[]; to: bigint }
  | { t: 'to-relay'; id: number }
  | { t: 'forward'; id: number; frame: Uint8Array }
  | { t: 'close' };

export type FromRelayWorker =
  | { t: 'open' }
  | { t: 'closed' }
  | { t: 'message'; data: string | ArrayBuffer }
  | { t: 'done'; done: Delivered[]; buffered: number }
  | { t: 'buffered'; amount: number };

export type HostSocketFactory = (url: string) => WebSocket;

export interface HostRelay {
  // Bytes given and not yet sent on.
  readonly bufferedAmount: number;
  // One frame whose body is `body` joined, for `ids`, sealed with the party
  // `to`; `directAfter` names a guest whose frames come back for the data
  // channel from the next one on.
  frame(
    type: number,
    body: readonly Uint8Array[],
    ids: readonly number[],
    directAfter?: number,
    to?: bigint,
  ): Promise<Delivered[]>;
  // Terminal output, cut into frames sealed with the party `to`. Takes the
  // pieces over: their buffers may be handed to the worker, and must not be
  // used after.
  output(pieces: readonly Uint8Array[], ids: readonly number[], to?: bigint): Promise<Delivered[]>;
  toRelay(id: number): void;
  forward(id: number, frame: Uint8Array): void;
  close(): void;
  onmessage: ((data: string | ArrayBuffer) => void) | null;
  onclose: (() => void) | null;
}

const REFUSED = 'the connection was refused';
// How long a closing worker may take to close its socket.
const WORKER_CLOSE_MS = 2000;

const sizeOf = (pieces: readonly Uint8Array[]) => pieces.reduce((n, p) => n + p.length, 0);

class PageRelay implements HostRelay {
  onmessage: ((data: string | ArrayBuffer) => void) | null = null;
  onclose: (() => void) | null = null;
  private readonly sender: RelaySender;

  constructor(
    private readonly socket: WebSocket,
    key: CryptoKey,
  ) {
    this.sender = new RelaySender(socket, key);
    socket.onmessage = (event: MessageEvent) => this.onmessage?.(event.data as string | ArrayBuffer);
    socket.onclose = () => this.onclose?.();
  }

  get bufferedAmount(): number {
    return this.socket.bufferedAmount;
  }

  frame(
    type: number,
    body: readonly Uint8Array[],
    ids: readonly number[],
    directAfter = 0,
    to = EVERY_GUEST,
  ): Promise<Delivered[]> {
    return this.sender.frame(type, body, ids, directAfter, to).then((d) => [d]);
  }

  output(pieces: readonly Uint8Array[], ids: readonly number[], to = EVERY_GUEST): Promise<Delivered[]> {
    return Promise.all(this.sender.output(pieces, ids, to));
  }

  toRelay(id: number): void {
    this.sender.toRelay(id);
  }

  forward(id: number, frame: Uint8Array): void {
    this.sender.forward(id, frame);
  }

  close(): void {
    this.socket.close();
  }
}

class WorkerRelay implements HostRelay {
  onmessage: ((data: string | ArrayBuffer) => void) | null = null;
  onclose: (() => void) | null = null;
  // Orders not answered yet, oldest first, with the bytes each carries.
  private readonly waiting: { resolve: (done: Delivered[]) => void; bytes: number }[] = [];
  private reported = 0;
  private inFlight = 0;
  private ended = false;

  constructor(private readonly worker: Worker) {}

  get bufferedAmount(): number {
    return this.reported + this.inFlight;
  }

  note(note: FromRelayWorker): void {
    switch (note.t) {
      case 'done': {
        const order = this.waiting.shift();
        if (!order) return;
        this.inFlight -= order.bytes;
        this.reported = note.buffered;
        order.resolve(note.done);
        break;
      }
      case 'buffered':
        this.reported = note.amount;
        break;
      case 'message':
        this.onmessage?.(note.data);
        break;
      case 'closed':
        this.end();
        this.onclose?.();
        break;
      default:
        break;
    }
  }

  frame(
    type: number,
    body: readonly Uint8Array[],
    ids: readonly number[],
    directAfter = 0,
    to = EVERY_GUEST,
  ): Promise<Delivered[]> {
    return this.order({ t: 'frame', type, body: [...body], ids: [...ids], directAfter, to }, [], sizeOf(body));
  }

  output(pieces: readonly Uint8Array[], ids: readonly number[], to = EVERY_GUEST): Promise<Delivered[]> {
    const buffers = new Set<ArrayBuffer>();
    for (const piece of pieces) if (piece.buffer instanceof ArrayBuffer) buffers.add(piece.buffer);
    return this.order({ t: 'output', pieces: [...pieces], ids: [...ids], to }, [...buffers], sizeOf(pieces));
  }

  toRelay(id: number): void {
    if (!this.ended) this.worker.postMessage({ t: 'to-relay', id } satisfies ToRelayWorker);
  }

  forward(id: number, frame: Uint8Array): void {
    if (!this.ended) this.worker.postMessage({ t: 'forward', id, frame } satisfies ToRelayWorker);
  }

  close(): void {
    if (this.ended) return;
    this.worker.postMessage({ t: 'close' } satisfies ToRelayWorker);
    setTimeout(() => this.end(), WORKER_CLOSE_MS);
  }

  private order(order: ToRelayWorker, transfer: Transferable[], bytes: number): Promise<Delivered[]> {
    if (this.ended) return Promise.resolve([]);
    return new Promise((resolve) => {
      this.waiting.push({ resolve, bytes });
      this.inFlight += bytes;
      this.worker.postMessage(order, transfer);
    });
  }

  // Nothing more goes out: what waits is settled with nothing delivered.
  private end(): void {
    if (this.ended) return;
    this.ended = true;
    this.worker.terminate();
    for (const order of this.waiting.splice(0)) order.resolve([]);
    this.inFlight = 0;
  }
}

// The relay in a worker; null when the worker cannot run here.
function openInWorker(url: string, keyBytes: Uint8Array): Promise<HostRelay | null> {
  let worker: Worker;
  try {
    worker = new Worker(new URL('./relay_worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return Promise.resolve(null);
  }
  const relay = new WorkerRelay(worker);
  return new Promise((resolve, reject) => {
    worker.onmessage = (event: MessageEvent) => {
      const note = event.data as FromRelayWorker;
      if (note.t === 'open') {
        worker.onmessage = (e: MessageEvent) => relay.note(e.data as FromRelayWorker);
        // A worker that fails from here on is a lost relay.
        worker.onerror = () => relay.note({ t: 'closed' });
        resolve(relay);
      } else if (note.t === 'closed') {
        worker.terminate();
        reject(new Error(REFUSED));
      }
    };
    worker.onerror = () => {
      worker.terminate();
      resolve(null);
    };
    worker.postMessage({ t: 'connect', url, key: keyBytes } satisfies ToRelayWorker);
  });
}

function waitOpen(socket: WebSocket): Promise<void> {
  return new Promise((resolve, reject) => {
    socket.onopen = () => resolve();
    socket.onclose = () => reject(new Error(REFUSED));
  });
}

// The open relay, or a failure once the socket is refused. A given socket
// factory keeps the relay in the page, on that factory's sockets.
export async function openHostRelay(
  url: string,
  keyBytes: Uint8Array,
  key: CryptoKey,
  makeSocket: HostSocketFactory | null,
): Promise<HostRelay> {
  if (makeSocket === null && typeof Worker !== 'undefined') {
    const relay = await openInWorker(url, keyBytes);
    if (relay) return relay;
  }
  const socket = (makeSocket ?? ((u: string) => new WebSocket(u)))(url);
  socket.binaryType = 'arraybuffer';
  await waitOpen(socket);
  return new PageRelay(socket, key);
}
