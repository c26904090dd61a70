// A terminal's event channel as the front-end reads it; the records are the api's.
import type { SessionEvent } from '../api';

// A channel message as an event record; anything without a type is dropped.
export function parseEvent(message: unknown): SessionEvent | null {
  let value = message;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof value !== 'object' || value === null || typeof (value as { type?: unknown }).type !== 'string') return null;
  return value as SessionEvent;
}
