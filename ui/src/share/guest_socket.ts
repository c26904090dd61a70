// A guest's relay socket. Where the web view has WebSocketStream, the socket
// lives in a worker of its own (guest_socket_worker.ts): a page busy drawing
// a flood of output takes a socket's data only between its own tasks, so the
// relay would back up and hold the host while the page still had time to
// spare. The worker reads ahead at most RECEIVE_WINDOW bytes that the session
// has not yet handled, so a guest that truly cannot keep up still holds the
// relay back, as a socket in the page does. Elsewhere it is a plain WebSocket.

// Bytes received and not yet handled, past which the worker stops reading.
export const RECEIVE_WINDOW = 4 * 1024 * 1024;

// What the session uses of a socket; `handled` lets the next bytes in.
export interface GuestSocket {
  readonly readyState: number;
  binaryType: BinaryType;
  onopen: (() => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  send(data: Uint8Array): void;
  close(): void;
  handled?(bytes: number): void;
}

export type ToGuestSocketWorker =
  { t: 'connect'; url: string } | { t: 'send'; data: Uint8Array } | { t: 'handled'; bytes: number } | { t: 'close' };

export type FromGuestSocketWorker =
  { t: 'open' } | { t: 'messages'; data: (string | ArrayBuffer)[] } | { t: 'closed'; code: number };

// The reading half of a WebSocketStream, as far as the pump uses it.
export interface MessageReader {
  read(): Promise<{ done: boolean; value?: string | ArrayBuffer | Uint8Array }>;
}

// Reads messages and hands them on while fewer than `window` handed bytes wait
// to be handled. Messages that are already in are handed on together. Ends
// when the stream does.
export class MessagePump {
  private waiting = 0;
  private wake: (() => void) | null = null;

  constructor(
    private readonly reader: MessageReader,
    private readonly deliver: (messages: (string | ArrayBuffer)[]) => void,
    private readonly window = RECEIVE_WINDOW,
  ) {}

  handled(bytes: number): void {
    this.waiting = Math.max(0, this.waiting - bytes);
    if (this.waiting < this.window) {
      const wake = this.wake;
      this.wake = null;
      wake?.();
    }
  }

  async run(): Promise<void> {
    let next = this.reader.read();
    for (;;) {
      while (this.waiting >= this.window) await new Promise<void>((resolve) => (this.wake = resolve));
      const batch: (string | ArrayBuffer)[] = [];
      let { done, value } = await next;
      while (!done) {
        const message = asMessage(value);
        if (typeof message !== 'string') this.waiting += message.byteLength;
        batch.push(message);
        next = this.reader.read();
        if (this.waiting >= this.window) break;
        // Take what has already arrived without yielding to the page between.
        const ready = await Promise.race([next, Promise.resolve(null)]);
        if (ready === null) break;
        ({ done, value } = ready);
      }
      if (batch.length > 0) this.deliver(batch);
      if (done) return;
    }
  }
}

function asMessage(value: string | ArrayBuffer | Uint8Array | undefined): string | ArrayBuffer {
  if (value === undefined) return new ArrayBuffer(0);
  if (typeof value === 'string' || value instanceof ArrayBuffer) return value;
  const copy = new Uint8Array(value.byteLength);
  copy.set(value);
  return copy.buffer;
}

const CONNECTING = 0;
const OPEN = 1;
const CLOSING = 2;
const CLOSED = 3;
// An abnormal end: the socket went away without a close frame.
const CLOSE_ABNORMAL = 1006;
// How long a closing worker may take to send its close frame.
const WORKER_CLOSE_MS = 2000;

class WorkerGuestSocket implements GuestSocket {
  readyState = CONNECTING;
  binaryType: BinaryType = 'arraybuffer';
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onclose: ((event: { code: number }) => void) | null = null;

  constructor(private readonly worker: Worker) {
    worker.onmessage = (event: MessageEvent) => this.note(event.data as FromGuestSocketWorker);
    worker.onerror = () => this.ended(CLOSE_ABNORMAL);
  }

  private note(note: FromGuestSocketWorker): void {
    switch (note.t) {
      case 'open':
        if (this.readyState !== CONNECTING) return;
        this.readyState = OPEN;
        this.onopen?.();
        break;
      case 'messages':
        for (const data of note.data) if (this.readyState !== CLOSED) this.onmessage?.({ data });
        break;
      case 'closed':
        this.ended(note.code);
        break;
    }
  }

  private post(order: ToGuestSocketWorker): void {
    if (this.readyState !== CLOSED) this.worker.postMessage(order);
  }

  send(data: Uint8Array): void {
    if (this.readyState === OPEN) this.post({ t: 'send', data });
  }

  handled(bytes: number): void {
    this.post({ t: 'handled', bytes });
  }

  close(): void {
    if (this.readyState === CLOSING || this.readyState === CLOSED) return;
    this.readyState = CLOSING;
    this.post({ t: 'close' });
    setTimeout(() => this.ended(CLOSE_ABNORMAL), WORKER_CLOSE_MS);
  }

  private ended(code: number): void {
    if (this.readyState === CLOSED) return;
    this.readyState = CLOSED;
    this.worker.terminate();
    this.onclose?.({ code });
  }
}

// The guest's relay socket for `url`: in a worker where one can hold a
// WebSocketStream, else a WebSocket in the page.
export function openGuestSocket(url: string): GuestSocket {
  if (typeof Worker !== 'undefined' && 'WebSocketStream' in globalThis) {
    try {
      const worker = new Worker(new URL('./guest_socket_worker.ts', import.meta.url), { type: 'module' });
      const socket = new WorkerGuestSocket(worker);
      worker.postMessage({ t: 'connect', url } satisfies ToGuestSocketWorker);
      return socket;
    } catch {
      // No worker here: the page's own socket.
    }
  }
  return new WebSocket(url) as unknown as GuestSocket;
}
