// The records of a terminal's event channel, as the front-end reads them. The
// records themselves are the api's; a closed event's error arrives as an AppError.
import type { AppError, CloseReason, LogEntry, Prompt, SessionStage } from '../api';

export type { CloseReason, KnownKey, LogEntry, Prompt, PromptLine, PromptReply, SessionStage } from '../api';

export interface ClosedEvent {
  type: 'closed';
  reason: CloseReason;
  exit_status: number | null;
  error: AppError | null;
}

export type SessionEventRecord =
  | { type: 'stage'; stage: SessionStage }
  | { type: 'prompt'; id: number; prompt: Prompt }
  | { type: 'banner'; text: string }
  | { type: 'log'; entry: LogEntry }
  | { type: 'connected' }
  | { type: 'key_installed'; already_present: boolean }
  | { type: 'key_verified' }
  | { type: 'agent_used'; key: string }
  | ClosedEvent;

export interface TabLogLine {
  at: number;
  entry: LogEntry;
}

// A channel message as an event record; anything without a type is dropped.
export function parseEvent(message: unknown): SessionEventRecord | null {
  let value = message;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (typeof value !== 'object' || value === null || typeof (value as { type?: unknown }).type !== 'string') return null;
  return value as SessionEventRecord;
}
