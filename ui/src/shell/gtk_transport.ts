import { StreamReader } from './bridge_stream';
import type { InvokeEnvelope } from './envelope';
import { bytesFromFrame } from './socket_transport';
import type { Transport, TransportSink } from './transport';

// The script-message handler the native shell registers with a reply: its
// promise resolves with the answer envelope as JSON text, or with null when
// the answer comes on the delivery stream.
export interface NativeMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

export function nativeHandler(): NativeMessageHandler | undefined {
  const webkit = (globalThis as { webkit?: { messageHandlers?: Record<string, NativeMessageHandler> } }).webkit;
  return webkit?.messageHandlers?.kelvo;
}

// The shell's delivery stream (app/shell/gtk/delivery_stream.h): one response
// the page reads for as long as it lives, framed as the devhost's bridge stream.
export const DELIVERY_STREAM_PATH = '/__kelvo/stream';

export type StreamOpener = () => Promise<Response>;

const openDeliveryStream: StreamOpener = () => fetch(DELIVERY_STREAM_PATH, { cache: 'no-store' });

// Everything the shell sends (answers, channel messages, events, terminal
// output) comes on the delivery stream in the shell's order; output stays
// bytes into the widgets. Calls wait until the stream is open, so nothing a
// call causes is sent before the page can take it. Should the stream not
// open, the shell answers through each message's reply and evaluates the
// rest into the page as window.__KELVO__.receive(...).
export function createNativeTransport(
  handler: NativeMessageHandler,
  sink: TransportSink,
  openStream: StreamOpener = openDeliveryStream,
): Transport {
  let waiting: [InvokeEnvelope, string][] | null = [];

  const post = (call: InvokeEnvelope, text: string) => {
    let reply: Promise<unknown>;
    try {
      reply = Promise.resolve(handler.postMessage(text));
    } catch (error) {
      reply = Promise.reject(error);
    }
    reply.then(
      (answer) => {
        if (answer !== null && answer !== undefined) sink.deliver(answer);
      },
      // The shell never rejects on purpose; should the web view itself fail the
      // message, the call still gets its one answer instead of hanging.
      (error) => sink.deliver({ type: 'reject', id: call.id, error: String(error) }),
    );
  };

  const release = () => {
    const calls = waiting ?? [];
    waiting = null;
    for (const [call, text] of calls) post(call, text);
  };

  const read = async (body: ReadableStream<Uint8Array>) => {
    const reader = body.getReader();
    const messages = new StreamReader();
    release();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      for (const message of messages.push(value)) {
        if (typeof message === 'string') {
          sink.deliver(message);
          continue;
        }
        const envelope = bytesFromFrame(message);
        if (envelope) sink.deliver(envelope);
        else console.warn('kelvo: a binary message without a bytes header was dropped');
      }
    }
  };

  openStream().then(
    (response) => {
      if (!response.ok || !response.body) {
        release();
        return;
      }
      read(response.body).catch((error: unknown) => {
        // The page is going away, or the stream broke: what it held is lost either way.
        console.warn('kelvo: the delivery stream ended', error);
      });
    },
    () => release(),
  );

  return {
    send(call: InvokeEnvelope, text: string) {
      if (waiting !== null) waiting.push([call, text]);
      else post(call, text);
    },
  };
}
