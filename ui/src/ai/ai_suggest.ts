// What the terminal's suggestion engine needs to ask the AI service: when it
// may ask, the question it sends, and the answers as list entries.
import type { Terminal } from '@xterm/xterm';
import type { AiAsk, AiReply, AiSuggestion, HostView } from '../api';
import { useSettings } from '../stores/settings';
import { useVault } from '../stores/vault';
import { redactSecrets } from './redact';

export type { AiSuggestion };
// The reply as read by readAiAnswer.
export type AiAnswer = AiReply;

// Shared by every terminal tab: no AI is offered before `until` (ms).
export const aiPause = { until: 0 };

export const AI_PAUSE_UNAVAILABLE_MS = 600_000;
export const AI_CACHE_MAX = 50;
export const AI_LINE_MAX = 500;
const CONTEXT_LINES = 15;
const CONTEXT_LINE_CHARS = 200;
const CONTEXT_CHARS = 1500;

// Settings on, an account that is not revoked, a live session.
export function aiAccountAllowed(liveSessionId: number | null): boolean {
  const cloud = useVault.getState().snapshot.cloud;
  return useSettings.getState().aiSuggestions && cloud != null && !cloud.revoked && liveSessionId !== null;
}

// The typed line may be offered: no leading blank, at least 3 characters that
// are not blanks and at most 500 once trimmed, and not during a pause.
export function aiLineOffered(text: string, now: number = Date.now()): boolean {
  if (now < aiPause.until) return false;
  if (/^\s/.test(text)) return false;
  if (text.replace(/\s/g, '').length < 3) return false;
  return text.trim().length <= AI_LINE_MAX;
}

// An answer the engine can use: a list of well-formed suggestions, or the
// pause the server asked for. Anything else counts as no answer.
export function readAiAnswer(value: unknown): AiAnswer | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as { suggestions?: unknown; limited_until?: unknown };
  if (!Array.isArray(v.suggestions)) return null;
  const suggestions: AiSuggestion[] = [];
  for (const s of v.suggestions) {
    if (typeof s !== 'object' || s === null) return null;
    const { command, explanation, danger } = s as Record<string, unknown>;
    if (typeof command !== 'string' || typeof explanation !== 'string' || typeof danger !== 'boolean') return null;
    suggestions.push({ command, explanation, danger });
  }
  const limited = typeof v.limited_until === 'number' && v.limited_until !== 0 ? v.limited_until : null;
  return { suggestions, limited_until: limited };
}

// The answer's failure that pauses asking for ten minutes.
export function pausesAi(error: unknown): boolean {
  const e = error as { code?: unknown; message?: unknown } | null;
  return e?.code === 'cloud' && typeof e.message === 'string' && e.message.includes('not available');
}

// Up to 15 non-blank rows above the prompt row and the prompt itself, redacted.
export function screenAbove(term: Terminal, start: { row: number; col: number } | null): string {
  if (!start) return '';
  const b = term.buffer.active;
  const rows: string[] = [];
  for (let row = start.row - 1; row >= 0 && rows.length < CONTEXT_LINES; row--) {
    const text = b.getLine(row)?.translateToString(true) ?? '';
    if (text.trim() !== '') rows.unshift([...text].slice(0, CONTEXT_LINE_CHARS).join(''));
  }
  const prompt = b.getLine(start.row)?.translateToString(false, 0, start.col).replace(/\s+$/, '') ?? '';
  if (prompt.trim() !== '') rows.push(prompt);
  return redactSecrets(rows.join('\n')).slice(-CONTEXT_CHARS);
}

export interface AskContext {
  line: string;
  host: HostView | undefined;
  shell: string;
  cwd: string | null;
  context: string;
}

export function buildAsk(c: AskContext): AiAsk {
  return {
    line: redactSecrets(c.line).trim(),
    os: c.host?.os?.name ?? '',
    shell: c.shell,
    cwd: c.cwd ? redactSecrets(c.cwd) : '',
    user: c.host?.auth.kind === 'inline' ? c.host.auth.username : '',
    context: c.context,
    locale: useSettings.getState().locale,
  };
}
