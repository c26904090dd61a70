// Holds the devhost's bridge on a thread of its own. A page busy drawing a
// flood of terminal output reads its socket only between tasks, so the socket
// would stall while the widget parses; here messages are taken as they come
// and queued to the page in order. Speaks the little protocol of
// worker_socket.ts.
//
// Calls go out on the WebSocket; what the devhost sends comes back on the
// bridge's stream (an HTTP response the devhost keeps open, see
// bridge_server.h): the browser hands a response body over in far larger
// pieces than WebSocket frames, which keeps terminal output ahead of the page.
import { StreamReader, streamUrl } from './bridge_stream';

interface Scope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

const scope = self as unknown as Scope;
let socket: WebSocket | null = null;
let ended = false;

function end(type: 'close' | 'error'): void {
  if (ended) return;
  ended = true;
  scope.postMessage({ type });
  socket?.close();
}

async function readStream(url: string): Promise<void> {
  const response = await fetch(url, { cache: 'no-store' });
  if (!response.ok || !response.body) throw new Error(`the bridge stream answered ${response.status}`);
  const reader = response.body.getReader();
  const messages = new StreamReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    if (ended) {
      void reader.cancel();
      return;
    }
    // Every message a piece completes goes over in one post: under a flood of
    // output a post per message would cost the page a task each.
    const batch = messages.push(value);
    if (batch.length === 0) continue;
    scope.postMessage(
      { type: 'messages', data: batch },
      batch.filter((message): message is ArrayBuffer => typeof message !== 'string'),
    );
  }
}

scope.onmessage = (event: MessageEvent) => {
  const order = event.data as { type: 'connect'; url: string } | { type: 'send'; text: string };
  if (order.type === 'connect' && socket === null) {
    const key = [...crypto.getRandomValues(new Uint8Array(16))].map((b) => b.toString(16).padStart(2, '0')).join('');
    const url = new URL(order.url);
    url.searchParams.set('stream', key);
    socket = new WebSocket(url.toString());
    socket.onopen = () => {
      scope.postMessage({ type: 'open' });
      readStream(streamUrl(order.url, key)).then(
        () => end('close'),
        () => end('error'),
      );
    };
    // Nothing comes on the socket itself but its closing.
    socket.onerror = () => end('error');
    socket.onclose = () => end('close');
  } else if (order.type === 'send') {
    socket?.send(order.text);
  }
};
