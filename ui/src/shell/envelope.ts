// The envelopes carried between the page and the back end, the same on every
// transport.

export interface InvokeEnvelope {
  type: 'invoke';
  id: number;
  cmd: string;
  args: unknown;
}

export type HostEnvelope =
  | { type: 'resolve'; id: number; value: unknown }
  | { type: 'reject'; id: number; error: unknown }
  | { type: 'channel'; channel: number; message: unknown }
  // Terminal output: the bytes themselves, from a binary message.
  | { type: 'bytes'; channel: number; data: Uint8Array }
  | { type: 'event'; event: string; payload: unknown };

// The wire form of a channel reference inside a call's arguments.
export const CHANNEL_PREFIX = '__CHANNEL__:';
