// Holds a share's relay socket on a thread of its own: sealing and sending a
// flood of terminal output would otherwise take the page's thread from the
// terminal drawing it. Speaks the protocol of host_relay.ts.
import { importShareKey } from './frames';
import { type Delivered, RelaySender } from './relay_sender';
import type { FromRelayWorker, ToRelayWorker } from './host_relay';

interface Scope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: FromRelayWorker, transfer?: Transferable[]): void;
}

const scope = self as unknown as Scope;
let socket: WebSocket | null = null;
let sender: RelaySender | null = null;
let reported = -1;

function report(): void {
  const buffered = socket?.bufferedAmount ?? 0;
  if (buffered === reported) return;
  reported = buffered;
  scope.postMessage({ t: 'buffered', amount: buffered });
}

// Every order gets one answer, in order: the page matches them up by count.
let answers: Promise<void> = Promise.resolve();
function answer(deliveries: Promise<Delivered>[]): void {
  answers = answers
    .then(() => Promise.allSettled(deliveries))
    .then((results) => {
      const done = results.map((r): Delivered => (r.status === 'fulfilled' ? r.value : { direct: [], frame: null }));
      const transfer = done.flatMap((d) => (d.frame ? [d.frame.buffer as ArrayBuffer] : []));
      reported = socket?.bufferedAmount ?? 0;
      scope.postMessage({ t: 'done', done, buffered: reported }, transfer);
    });
}

scope.onmessage = async (event: MessageEvent) => {
  const order = event.data as ToRelayWorker;
  switch (order.t) {
    case 'connect': {
      let key: CryptoKey;
      let s: WebSocket;
      try {
        key = await importShareKey(order.key);
        s = new WebSocket(order.url);
      } catch {
        // A socket that cannot even be made is refused, as one the relay turns down.
        scope.postMessage({ t: 'closed' });
        return;
      }
      s.binaryType = 'arraybuffer';
      socket = s;
      s.onopen = () => {
        sender = new RelaySender(s, key);
        scope.postMessage({ t: 'open' });
        setInterval(report, 50);
      };
      s.onclose = () => scope.postMessage({ t: 'closed' });
      s.onmessage = (e: MessageEvent) => {
        const data = e.data as string | ArrayBuffer;
        scope.postMessage({ t: 'message', data }, typeof data === 'string' ? [] : [data]);
      };
      break;
    }
    case 'frame':
      if (sender) answer([sender.frame(order.type, order.body, order.ids, order.directAfter, order.to)]);
      else answer([]);
      break;
    case 'output':
      answer(sender ? sender.output(order.pieces, order.ids, order.to) : []);
      break;
    case 'to-relay':
      sender?.toRelay(order.id);
      break;
    case 'forward':
      sender?.forward(order.id, order.frame);
      break;
    case 'close':
      socket?.close();
      break;
  }
};
