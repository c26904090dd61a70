// The window layer: commands to the back end (`invoke`), channels the back end
// streams into (`Channel`) and broadcast events (`listen`). It picks the native
// shell's message handler when there is one, else the devhost's WebSocket.

import { CHANNEL_PREFIX, type InvokeEnvelope } from './envelope';
import { createNativeTransport, nativeHandler } from './gtk_transport';
import { forwardPageWarnings, pageWarn } from './page_warn';
import { createSocketTransport, devhostUrl } from './socket_transport';
import type { Transport, TransportFactory, TransportSink } from './transport';

export const NO_BACK_END = 'no back end is attached to this page';

interface PendingCall {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

let nextCallId = 1;
let nextChannelId = 1;
const pending = new Map<number, PendingCall>();
// Channels stay registered until their owner closes them: the back end may
// keep sending after the command that took the channel has answered.
const channels = new Map<number, Channel<unknown>>();
const listeners = new Map<string, Set<(event: BridgeEvent) => void>>();
let transport: Transport | undefined;

// A handler's fault must not stop the messages behind it.
function report(error: unknown) {
  const sink = (globalThis as { reportError?: (e: unknown) => void }).reportError;
  if (sink) sink(error);
  else console.error(error);
}

export class Channel<T = unknown> {
  readonly id: number;
  #onmessage: ((message: T) => void) | null = null;
  // Messages that came before a handler was set, kept in order.
  #early: T[] = [];

  constructor() {
    this.id = nextChannelId++;
    channels.set(this.id, this as Channel<unknown>);
  }

  get onmessage(): ((message: T) => void) | null {
    return this.#onmessage;
  }

  set onmessage(handler: ((message: T) => void) | null) {
    this.#onmessage = handler;
    while (this.#onmessage && this.#early.length > 0) {
      const message = this.#early.shift() as T;
      try {
        this.#onmessage(message);
      } catch (error) {
        report(error);
      }
    }
  }

  // Called by the bridge for each message of this channel, in arrival order.
  deliver(message: T) {
    const handler = this.#onmessage;
    if (!handler) {
      this.#early.push(message);
      return;
    }
    try {
      handler(message);
    } catch (error) {
      report(error);
    }
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }

  // For an owner that wants nothing more from it: what still comes is
  // dropped, and the handler (with all it holds) is let go.
  close(): void {
    channels.delete(this.id);
    this.#onmessage = null;
    this.#early = [];
  }
}

function settle(id: unknown, settleWith: (call: PendingCall) => void) {
  if (typeof id !== 'number') return;
  const call = pending.get(id);
  if (!call) return; // already answered, or not ours
  pending.delete(id);
  settleWith(call);
}

// Entry point for every host-to-page envelope (window.__KELVO__.receive).
export function receive(envelope: unknown): void {
  let value = envelope;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      pageWarn('an envelope that is not JSON was dropped');
      return;
    }
  }
  if (typeof value !== 'object' || value === null) return;
  const e = value as Record<string, unknown>;
  switch (e.type) {
    case 'resolve':
      settle(e.id, (call) => call.resolve(e.value));
      return;
    case 'reject':
      settle(e.id, (call) => call.reject(e.error));
      return;
    case 'channel':
      if (typeof e.channel === 'number') channels.get(e.channel)?.deliver(e.message);
      return;
    case 'bytes':
      // Output only ever comes as bytes; text in its place is not output.
      if (typeof e.channel === 'number' && e.data instanceof Uint8Array) channels.get(e.channel)?.deliver(e.data);
      return;
    case 'event':
      if (typeof e.event === 'string') {
        const handlers = listeners.get(e.event);
        if (!handlers) return;
        const event: BridgeEvent = { event: e.event, payload: e.payload };
        for (const handler of [...handlers]) {
          try {
            handler(event);
          } catch (error) {
            report(error);
          }
        }
      }
      return;
  }
}

// Every open call is rejected with the reason; none of them can be answered now.
function failPending(reason: string) {
  const calls = [...pending.values()];
  pending.clear();
  for (const call of calls) call.reject(reason);
}

const sink: TransportSink = { deliver: receive, lost: failPending };

function defaultTransport(s: TransportSink): Transport {
  const handler = nativeHandler();
  if (handler) return createNativeTransport(handler, s);
  const url = typeof location === 'undefined' ? undefined : devhostUrl(location);
  if (url) return createSocketTransport(url, s);
  return {
    send(call) {
      s.deliver({ type: 'reject', id: call.id, error: NO_BACK_END });
    },
  };
}

// Replaces the transport (tests use fakes). Calls still open on the old one are
// rejected, since their answers would go nowhere.
export function useTransport(factory: TransportFactory): void {
  failPending(NO_BACK_END);
  transport = factory(sink);
}

export function invoke<T = unknown>(cmd: string, args: unknown = {}): Promise<T> {
  transport ??= defaultTransport(sink);
  const id = nextCallId++;
  const call: InvokeEnvelope = { type: 'invoke', id, cmd, args };
  let text: string;
  try {
    text = JSON.stringify(call);
  } catch (error) {
    // Arguments JSON cannot carry (a cycle, a bigint) never reach the back end.
    return Promise.reject(String(error));
  }
  const answer = new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
  });
  transport.send(call, text);
  return answer;
}

// Best effort: a page without a back end, or one whose connection is gone,
// still has the warning in its console.
forwardPageWarnings((text) => {
  invoke('page_warn', { text }).catch(() => {});
});

export function listen<T = unknown>(event: string, handler: (event: BridgeEvent<T>) => void): UnlistenFn {
  const handlers = listeners.get(event) ?? new Set();
  listeners.set(event, handlers);
  // Each call registers its own entry, so the same function listened twice is
  // unlistened one at a time.
  const entry = (e: BridgeEvent) => handler(e as BridgeEvent<T>);
  handlers.add(entry);
  return () => {
    handlers.delete(entry);
    if (handlers.size === 0 && listeners.get(event) === handlers) listeners.delete(event);
  };
}
