// A WebSocket look-alike whose socket lives in a worker (socket_worker.ts):
// open, message, error and close events and send(), in the same order as the
// real socket's. Undefined where the page cannot start workers.

export function createWorkerSocket(url: string): WebSocket | undefined {
  if (typeof Worker === 'undefined') return undefined;
  let worker: Worker;
  try {
    worker = new Worker(new URL('./socket_worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return undefined;
  }
  const target = new EventTarget();
  worker.onmessage = (event: MessageEvent) => {
    const note = event.data as { type: 'open' | 'error' | 'close' } | { type: 'messages'; data: (string | ArrayBuffer)[] };
    if (note.type === 'messages') {
      for (const data of note.data) target.dispatchEvent(new MessageEvent('message', { data }));
    } else {
      target.dispatchEvent(new Event(note.type));
    }
  };
  // A worker that fails to load is a lost connection, like a socket that fails.
  worker.onerror = () => {
    target.dispatchEvent(new Event('error'));
  };
  worker.postMessage({ type: 'connect', url });
  const socket = Object.assign(target, {
    binaryType: 'arraybuffer' as BinaryType,
    send(text: string) {
      worker.postMessage({ type: 'send', text });
    },
  });
  return socket as unknown as WebSocket;
}
