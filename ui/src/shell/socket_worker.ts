// Holds the devhost's WebSocket on a thread of its own. A page busy drawing a
// flood of terminal output reads its socket only between tasks, so the socket
// would stall while the widget parses; here frames are taken off the socket as
// they come and queued to the page in order. Speaks the little protocol of
// worker_socket.ts.

interface Scope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
}

const scope = self as unknown as Scope;
let socket: WebSocket | null = null;

scope.onmessage = (event: MessageEvent) => {
  const order = event.data as { type: 'connect'; url: string } | { type: 'send'; text: string };
  if (order.type === 'connect' && socket === null) {
    socket = new WebSocket(order.url);
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => scope.postMessage({ type: 'open' });
    socket.onmessage = (message: MessageEvent) => {
      const data = message.data as string | ArrayBuffer;
      if (typeof data === 'string') scope.postMessage({ type: 'message', data });
      else scope.postMessage({ type: 'message', data }, [data]);
    };
    socket.onerror = () => scope.postMessage({ type: 'error' });
    socket.onclose = () => scope.postMessage({ type: 'close' });
  } else if (order.type === 'send') {
    socket?.send(order.text);
  }
};
