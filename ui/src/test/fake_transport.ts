// A transport for unit tests: records every call as it went over the wire and
// lets the test answer it or push host envelopes.
import { useTransport } from '../shell/bridge';
import type { InvokeEnvelope } from '../shell/envelope';
import type { TransportSink } from '../shell/transport';

export interface FakeBackEnd {
  // Calls as parsed from the text the transport was given.
  calls: InvokeEnvelope[];
  deliver(envelope: unknown): void;
  lost(reason: string): void;
}

// `answer` may return the answer envelope of a call; it is delivered after the
// call returns, as a real back end would.
export function fakeBackEnd(answer?: (call: InvokeEnvelope) => unknown): FakeBackEnd {
  let sink: TransportSink | undefined;
  const calls: InvokeEnvelope[] = [];
  useTransport((s) => {
    sink = s;
    return {
      send(_call, text) {
        const parsed = JSON.parse(text) as InvokeEnvelope;
        calls.push(parsed);
        const reply = answer?.(parsed);
        if (reply !== undefined) queueMicrotask(() => s.deliver(reply));
      },
    };
  });
  return {
    calls,
    deliver: (envelope) => sink!.deliver(envelope),
    lost: (reason) => sink!.lost(reason),
  };
}
