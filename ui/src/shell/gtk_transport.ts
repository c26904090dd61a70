import { StreamReader } from './bridge_stream';
import type { InvokeEnvelope } from './envelope';
import { pageWarn } from './page_warn';
import { bytesFromFrame } from './socket_transport';
import type { Transport, TransportSink } from './transport';

// The script-message handler the native shell registers with a reply: its
// promise resolves with the answer envelope as JSON text. With the delivery
// stream open the envelope also says how far into the stream it belongs
// ("after": the stream's length before it).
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

// Channel messages, events and terminal output come on the delivery stream
// in the shell's order; output stays bytes into the widgets. Answers come
// at once through each message's reply and are applied once the stream has
// been read as far as they say, so an answer still comes after what was sent
// before it. Calls wait until the stream is open, so nothing a call causes is
// sent before the page can take it. Should the stream not open, the shell
// evaluates the rest into the page as window.__KELVO__.receive(...).
export function createNativeTransport(
  handler: NativeMessageHandler,
  sink: TransportSink,
  openStream: StreamOpener = openDeliveryStream,
): Transport {
  let waiting: [InvokeEnvelope, string][] | null = [];
  // Stream bytes read and handed over, whole messages only.
  let read = 0;
  let streaming = false;
  // Answers that belong after stream bytes not yet read, in arrival order.
  let held: { after: number; answer: unknown }[] = [];

  const answered = (answer: unknown) => {
    let value = answer;
    if (typeof value === 'string') {
      try {
        value = JSON.parse(value);
      } catch {
        sink.deliver(value);
        return;
      }
    }
    const after = (value as { after?: unknown } | null)?.after;
    if (streaming && typeof after === 'number' && after > read) held.push({ after, answer: value });
    else sink.deliver(value);
  };

  const releaseHeld = (all: boolean) => {
    while (held.length > 0 && (all || held[0].after <= read)) sink.deliver(held.shift()!.answer);
  };

  const post = (call: InvokeEnvelope, text: string) => {
    let reply: Promise<unknown>;
    try {
      reply = Promise.resolve(handler.postMessage(text));
    } catch (error) {
      reply = Promise.reject(error);
    }
    reply.then(
      (answer) => {
        if (answer !== null && answer !== undefined) answered(answer);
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

  const readStream = async (body: ReadableStream<Uint8Array>) => {
    const reader = body.getReader();
    const messages = new StreamReader();
    let total = 0;
    streaming = true;
    release();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) return;
        total += value.length;
        for (const message of messages.push(value)) {
          if (typeof message === 'string') {
            sink.deliver(message);
            continue;
          }
          const envelope = bytesFromFrame(message);
          if (envelope) sink.deliver(envelope);
          else pageWarn('a binary message without a bytes header was dropped');
        }
        read = total - messages.held;
        releaseHeld(false);
      }
    } finally {
      // Nothing more comes to wait for.
      streaming = false;
      releaseHeld(true);
    }
  };

  openStream().then(
    (response) => {
      if (!response.ok || !response.body) {
        release();
        return;
      }
      readStream(response.body).catch((error: unknown) => {
        // The page is going away, or the stream broke: what it held is lost either way.
        pageWarn('the delivery stream ended', error);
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
