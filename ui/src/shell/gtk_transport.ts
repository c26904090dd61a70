import type { InvokeEnvelope } from './envelope';
import type { Transport, TransportSink } from './transport';

// The script-message handler the native shell registers with a reply: its
// promise resolves with the answer envelope as JSON text.
export interface NativeMessageHandler {
  postMessage(message: string): Promise<unknown>;
}

export function nativeHandler(): NativeMessageHandler | undefined {
  const webkit = (globalThis as { webkit?: { messageHandlers?: Record<string, NativeMessageHandler> } }).webkit;
  return webkit?.messageHandlers?.kelvo;
}

// Answers come back as the reply of each message; channel messages and events
// are evaluated into the page as window.__KELVO__.receive(...).
export function createNativeTransport(handler: NativeMessageHandler, sink: TransportSink): Transport {
  return {
    send(call: InvokeEnvelope, text: string) {
      let reply: Promise<unknown>;
      try {
        reply = Promise.resolve(handler.postMessage(text));
      } catch (error) {
        reply = Promise.reject(error);
      }
      reply.then(
        (answer) => sink.deliver(answer),
        // The shell never rejects on purpose; should the web view itself fail the
        // message, the call still gets its one answer instead of hanging.
        (error) => sink.deliver({ type: 'reject', id: call.id, error: String(error) }),
      );
    },
  };
}
