import type { HostEnvelope, InvokeEnvelope } from './envelope';
import { pageWarn } from './page_warn';
import type { Transport, TransportSink } from './transport';
import { createWorkerSocket } from './worker_socket';

// The devhost's bridge: one WebSocket frame per envelope each way. Text frames
// carry JSON envelopes; a binary frame from the host is terminal output, its
// JSON header line then the raw bytes (see bytesFromFrame).
export function devhostUrl(location: { host: string; search: string }): string | undefined {
  const token = new URLSearchParams(location.search).get('token');
  if (token === null) return undefined;
  return `ws://${location.host}/bridge?token=${encodeURIComponent(token)}`;
}

const NEWLINE = 0x0a;
const headerDecoder = new TextDecoder();

// A binary frame: {"type":"bytes","channel":N}, "\n", then the bytes. The bytes
// are a view on the frame's own buffer: nothing is copied or decoded.
export function bytesFromFrame(frame: ArrayBuffer): HostEnvelope | undefined {
  const all = new Uint8Array(frame);
  const newline = all.indexOf(NEWLINE);
  if (newline < 0) return undefined;
  let header: unknown;
  try {
    header = JSON.parse(headerDecoder.decode(all.subarray(0, newline)));
  } catch {
    return undefined;
  }
  const h = header as { type?: unknown; channel?: unknown } | null;
  if (typeof h !== 'object' || h === null || h.type !== 'bytes' || typeof h.channel !== 'number') return undefined;
  return { type: 'bytes', channel: h.channel, data: all.subarray(newline + 1) };
}

export const CONNECTION_LOST = 'the connection to the back end was lost';

export function createSocketTransport(
  url: string,
  sink: TransportSink,
  makeSocket: (url: string) => WebSocket = (u) => createWorkerSocket(u) ?? new WebSocket(u),
): Transport {
  // Calls made before the socket opens wait here, in order.
  let queue: string[] | null = [];
  let closed = false;
  const socket = makeSocket(url);
  socket.binaryType = 'arraybuffer';

  socket.addEventListener('open', () => {
    const waiting = queue ?? [];
    queue = null;
    for (const text of waiting) socket.send(text);
  });
  socket.addEventListener('message', (event: MessageEvent) => {
    if (typeof event.data === 'string') {
      sink.deliver(event.data);
    } else if (event.data instanceof ArrayBuffer) {
      const envelope = bytesFromFrame(event.data);
      if (envelope) sink.deliver(envelope);
      else pageWarn('a binary frame without a bytes header was dropped');
    }
  });
  const onGone = () => {
    if (closed) return;
    closed = true;
    queue = null;
    sink.lost(CONNECTION_LOST);
  };
  socket.addEventListener('close', onGone);
  socket.addEventListener('error', onGone);

  return {
    send(call: InvokeEnvelope, text: string) {
      if (closed) {
        sink.deliver({ type: 'reject', id: call.id, error: CONNECTION_LOST });
      } else if (queue !== null) {
        queue.push(text);
      } else {
        socket.send(text);
      }
    },
  };
}
