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
  // base64 text on the native shell; the bytes themselves from a binary frame.
  | { type: 'bytes'; channel: number; data: string | Uint8Array }
  | { type: 'event'; event: string; payload: unknown };

// The wire form of a channel reference inside a call's arguments.
export const CHANNEL_PREFIX = '__CHANNEL__:';

// The engine's own decoder where it has one: straight into the bytes, where
// atob makes a string of them first and a loop copies it out again.
const engine = Uint8Array as unknown as { fromBase64?(text: string): Uint8Array };

export function decodeBase64(text: string): Uint8Array {
  if (engine.fromBase64) return engine.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
