import type { InvokeEnvelope } from './envelope';
import type { Transport, TransportSink } from './transport';

// The devhost's bridge: one WebSocket text frame per envelope each way.
export function devhostUrl(location: { host: string; search: string }): string | undefined {
  const token = new URLSearchParams(location.search).get('token');
  if (token === null) return undefined;
  return `ws://${location.host}/bridge?token=${encodeURIComponent(token)}`;
}

export const CONNECTION_LOST = 'the connection to the back end was lost';

export function createSocketTransport(
  url: string,
  sink: TransportSink,
  makeSocket: (url: string) => WebSocket = (u) => new WebSocket(u),
): Transport {
  // Calls made before the socket opens wait here, in order.
  let queue: string[] | null = [];
  let closed = false;
  const socket = makeSocket(url);

  socket.addEventListener('open', () => {
    const waiting = queue ?? [];
    queue = null;
    for (const text of waiting) socket.send(text);
  });
  socket.addEventListener('message', (event: MessageEvent) => {
    if (typeof event.data === 'string') sink.deliver(event.data);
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
