// The records of a terminal's event channel, as the front-end reads them.
import type { AppError } from '../api';

export type SessionStage = 'connecting' | 'handshake' | 'authenticating' | 'opening_shell' | 'installing_key' | 'verifying_key';
export type CloseReason = 'exited' | 'user' | 'failed' | 'lost';

export interface KnownKey {
  algorithm: string;
  fingerprint: string;
  added_at: number;
}
export interface PromptLine {
  prompt: string;
  echo: boolean;
}

export type Prompt =
  | { kind: 'host_key'; host: string; port: number; algorithm: string; fingerprint: string; known: KnownKey[] }
  | { kind: 'username' }
  | { kind: 'password'; username: string; attempt: number }
  | { kind: 'key_passphrase'; key_label: string; attempt: number }
  | { kind: 'keyboard_interactive'; name: string; instructions: string; prompts: PromptLine[] };

export type PromptReply =
  | { kind: 'cancel' }
  | { kind: 'accept' }
  | { kind: 'text'; value: string; remember: boolean }
  | { kind: 'answers'; values: string[] };

export type LogEntry =
  | { code: 'connecting'; host: string; port: number }
  | { code: 'reached'; address: string }
  | { code: 'host_key'; algorithm: string; fingerprint: string; status: 'trusted' | 'new' | 'changed' }
  | { code: 'host_key_accepted' }
  | { code: 'auth_offered'; methods: string[] }
  | { code: 'auth_not_required' }
  | { code: 'auth_unavailable'; method: string }
  | { code: 'auth_trying'; method: string; detail: string | null; saved: boolean }
  | { code: 'auth_accepted'; method: string }
  | { code: 'auth_rejected'; method: string; partial: boolean; remaining: string[] }
  | { code: 'waiting'; what: string }
  | { code: 'shell_opening' }
  | { code: 'shell_ready' };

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
