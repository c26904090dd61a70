// The connection log in words: steps reached, one line per entry, the closing
// line, and a hint about the likely cause of a failure.
import type { AppError, HostView, LogEntry } from '../../api';
import { errorText, tr, visibleText } from '../../i18n';
import type { TabState } from '../../stores/ui';

export type Tone = 'ok' | 'bad' | 'wait' | null;
export interface LogLineText {
  text: string;
  tone: Tone;
}

export const connectionSteps = [
  { key: 'conn.step.network', stage: 'connecting' },
  { key: 'conn.step.host_key', stage: 'handshake' },
  { key: 'conn.step.auth', stage: 'authenticating' },
  { key: 'conn.step.shell', stage: 'opening_shell' },
] as const;

export const STEP_MS = 280;
export const LEAVE_MS = 240;
export const HAND_OVER_MS = 620;

export function stepsReached(log: readonly { entry: LogEntry }[]): number {
  let reached = 0;
  for (const { entry } of log) {
    let n = 0;
    if (entry.code === 'reached') n = 1;
    else if ((entry.code === 'host_key' && entry.status === 'trusted') || entry.code === 'host_key_accepted') n = 2;
    else if (entry.code === 'auth_accepted' || entry.code === 'auth_not_required') n = 3;
    else if (entry.code === 'shell_ready') n = 4;
    reached = Math.max(reached, n);
  }
  return reached;
}

const KNOWN_METHODS = ['publickey', 'password', 'keyboard-interactive'];
export const methodName = (m: string) => (KNOWN_METHODS.includes(m) ? tr(`log.method.${m}`) : m);
const methodList = (ms: string[]) => ms.map(methodName).join(', ');

export function logLine(entry: LogEntry): LogLineText {
  switch (entry.code) {
    case 'connecting':
      return { text: tr('log.connecting', { host: entry.host, port: entry.port }), tone: null };
    case 'reached':
      return { text: tr('log.reached', { address: entry.address }), tone: 'ok' };
    case 'host_key':
      return {
        text: tr(`log.host_key.${entry.status}`, { algorithm: entry.algorithm, fingerprint: entry.fingerprint }),
        tone: entry.status === 'trusted' ? 'ok' : entry.status === 'changed' ? 'bad' : null,
      };
    case 'host_key_accepted':
      return { text: tr('log.host_key_accepted'), tone: 'ok' };
    case 'auth_offered':
      return { text: tr('log.auth_offered', { methods: methodList(entry.methods) }), tone: null };
    case 'auth_not_required':
      return { text: tr('log.auth_not_required'), tone: 'ok' };
    case 'auth_unavailable':
      return {
        text: tr(entry.method === 'publickey' ? 'log.auth_unavailable.publickey' : 'log.auth_unavailable.password'),
        tone: 'bad',
      };
    case 'auth_trying': {
      const how = entry.saved ? 'saved' : 'typed';
      if (entry.method === 'publickey') return { text: tr('log.try.publickey', { detail: entry.detail ?? '' }), tone: null };
      if (entry.method === 'password') return { text: tr(`log.try.password.${how}`), tone: null };
      return { text: tr(`log.try.keyboard-interactive.${how}`), tone: null };
    }
    case 'auth_accepted':
      return { text: tr('log.accepted', { method: methodName(entry.method) }), tone: 'ok' };
    case 'auth_rejected':
      if (entry.partial) {
        return {
          text: tr('log.partial', { method: methodName(entry.method), methods: methodList(entry.remaining) }),
          tone: null,
        };
      }
      if (entry.remaining.length > 0) {
        return {
          text: tr('log.rejected.remaining', { method: methodName(entry.method), methods: methodList(entry.remaining) }),
          tone: 'bad',
        };
      }
      return { text: tr('log.rejected', { method: methodName(entry.method) }), tone: 'bad' };
    case 'waiting':
      return { text: tr(`log.waiting.${entry.what}`), tone: 'wait' };
    case 'shell_opening':
      return { text: tr('log.shell_opening'), tone: null };
    case 'shell_ready':
      return { text: tr('log.shell_ready'), tone: 'ok' };
    default:
      return { text: '', tone: null };
  }
}

export interface AttemptLine extends LogLineText {
  time: string;
}

const asError = (e: unknown): AppError | null =>
  e && typeof e === 'object' && typeof (e as AppError).code === 'string' ? (e as AppError) : null;

export function attemptLines(tab: Pick<TabState, 'log' | 'closed'>): { lines: AttemptLine[]; reason: string | null } {
  const log = tab.log;
  const base = log[0]?.at ?? tab.closed?.at ?? 0;
  const time = (at: number) => `+${((at - base) / 1000).toFixed(2)}`;
  // The lines carry the server's words (its methods, its key's algorithm, its
  // error's detail): they show their controls and hidden marks.
  const lines: AttemptLine[] = log.map((l) => {
    const line = logLine(l.entry);
    return { time: time(l.at), ...line, text: visibleText(line.text) };
  });
  let reason: string | null = null;
  if (tab.closed) {
    const error = asError(tab.closed.error);
    if (tab.closed.reason === 'user') reason = tr('term.closed.cancelled');
    else if (tab.closed.reason === 'lost' && !error) reason = tr('conn.lost');
    else if (error) reason = errorText(error);
    else reason = tr('term.closed.failed');
    if (error?.detail) reason += ` — ${error.detail}`;
    reason = visibleText(reason);
    lines.push({ time: time(tab.closed.at), text: reason, tone: tab.closed.reason === 'user' ? null : 'bad' });
  }
  return { lines, reason };
}

const noCommonHint: Record<string, string> = {
  'key-exchange method': 'hint.no_common.kex',
  cipher: 'hint.no_common.cipher',
  mac: 'hint.no_common.mac',
  'host-key type': 'hint.no_common.host_key',
};

export function connectionHints(tab: Pick<TabState, 'log' | 'closed'>, host: HostView | undefined): string | null {
  const closed = tab.closed;
  if (!closed || closed.reason === 'user' || closed.reason === 'exited') return null;
  const error = asError(closed.error);
  const code = error?.code ?? '';
  const detail = (error?.detail ?? '').toLowerCase();
  const entries = tab.log.map((l) => l.entry);
  const connecting = entries.find((e) => e.code === 'connecting') as Extract<LogEntry, { code: 'connecting' }> | undefined;
  const port = connecting?.port ?? host?.port ?? 22;
  const hostName = connecting?.host ?? host?.address ?? '';
  const has = (c: LogEntry['code']) => entries.some((e) => e.code === c);
  if (code === 'host_key_rejected') return tr('hint.host_key');
  if (code === 'key' || code === 'key_encrypted') return tr('hint.key');
  if (code === 'auth_failed') {
    const offered = entries.find((e) => e.code === 'auth_offered') as Extract<LogEntry, { code: 'auth_offered' }> | undefined;
    if (offered && !has('auth_trying')) return tr('hint.auth.nothing', { methods: methodList(offered.methods) });
    return tr('hint.auth');
  }
  // The back end's words for a first key exchange without a common algorithm.
  const common = /share no (key-exchange method|cipher|mac|host-key type); the server offers: (.*)$/i.exec(error?.detail ?? '');
  const kind = common ? noCommonHint[common[1].toLowerCase()] : undefined;
  if (common && kind) return tr(kind, { offer: common[2] });
  // The back end's words for a server that hung up while a question waited.
  if (detail.includes('stopped waiting for the sign-in')) return tr('hint.sign_in_time');
  if (has('reached') && has('host_key')) return stepsReached(tab.log) === 2 ? tr('hint.dropped') : null;
  if (has('reached')) return tr('hint.no_ssh', { port });
  if (detail.includes('refused')) return tr('hint.refused', { port });
  if (/lookup|nodename|not known|resolve/.test(detail)) return tr('hint.dns', { host: hostName });
  if (/no route|unreachable|network is down/.test(detail)) return tr('hint.unreachable');
  if (code === 'timeout' || detail.includes('timed out')) return tr('hint.timeout');
  return null;
}
