import type { HostEnvelope, InvokeEnvelope } from './envelope';

// What a transport hands back to the bridge.
export interface TransportSink {
  // One host-to-page envelope, as parsed JSON or as its text.
  deliver(envelope: unknown): void;
  // The connection is gone: no answer will come for the calls still open.
  lost(reason: string): void;
}

// Carries calls to the back end. Answers, channel messages and events come back
// through the sink in the order the back end sent them.
export interface Transport {
  send(call: InvokeEnvelope, text: string): void;
}

export type TransportFactory = (sink: TransportSink) => Transport;

export type { HostEnvelope };
