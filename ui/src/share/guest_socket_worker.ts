// Holds a guest's relay socket on a thread of its own; speaks the protocol of
// guest_socket.ts.
import { type FromGuestSocketWorker, MessagePump, type ToGuestSocketWorker } from './guest_socket';

// What is used here of WebSocketStream, which the DOM types do not have yet.
interface SocketStream {
  opened: Promise<{ readable: ReadableStream; writable: WritableStream }>;
  closed: Promise<{ closeCode?: number }>;
  close(): void;
}
type SocketStreamClass = new (url: string) => SocketStream;

interface Scope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: FromGuestSocketWorker, transfer?: Transferable[]): void;
}

const scope = self as unknown as Scope;
const CLOSE_ABNORMAL = 1006;
let stream: SocketStream | null = null;
let writer: WritableStreamDefaultWriter | null = null;
let pump: MessagePump | null = null;
let ended = false;

function end(code: number): void {
  if (ended) return;
  ended = true;
  scope.postMessage({ t: 'closed', code });
}

async function connect(url: string): Promise<void> {
  try {
    const Stream = (globalThis as unknown as { WebSocketStream: SocketStreamClass }).WebSocketStream;
    stream = new Stream(url);
    const { readable, writable } = await stream.opened;
    writer = writable.getWriter();
    pump = new MessagePump(readable.getReader() as never, (data) =>
      scope.postMessage(
        { t: 'messages', data },
        data.filter((d): d is ArrayBuffer => typeof d !== 'string'),
      ),
    );
    scope.postMessage({ t: 'open' });
    await pump.run();
  } catch {
    // A failed read: the end comes from `closed` below.
  }
  try {
    const { closeCode } = await stream!.closed;
    end(closeCode ?? CLOSE_ABNORMAL);
  } catch (error) {
    // Not a clean end, but a close frame the relay sent still says why, as a
    // WebSocket's close event would.
    end((error as { closeCode?: number } | null)?.closeCode ?? CLOSE_ABNORMAL);
  }
}

scope.onmessage = (event: MessageEvent) => {
  const order = event.data as ToGuestSocketWorker;
  switch (order.t) {
    case 'connect':
      void connect(order.url);
      break;
    case 'send':
      writer?.write(order.data).catch(() => {});
      break;
    case 'handled':
      pump?.handled(order.bytes);
      break;
    case 'close':
      try {
        stream?.close();
      } catch {
        end(CLOSE_ABNORMAL);
      }
      break;
  }
};
