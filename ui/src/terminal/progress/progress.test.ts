import { describe, expect, it } from 'vitest';
import type { CloseReason, LogEntry } from '../../api';
import { OUTSIDE_TEXTS } from '../../test/outside_texts';
import { attemptLines, connectionHints, logLine, stepsReached } from './progress';

const at = (entries: LogEntry[]) => entries.map((entry, i) => ({ at: 1000 + i * 250, entry }));
const closed = (code: string | null, detail: string | null = null, reason: CloseReason = 'failed') => ({
  reason,
  exit_status: null,
  error: code ? { code, message: code, detail } : null,
  at: 3000,
});
const connecting: LogEntry = { code: 'connecting', host: 'db.example', port: 2200 };

describe('connection hints', () => {
  it.each([
    ['refused without reaching', [connecting], closed('connect', 'Connection refused'), 'nothing listens on port 2200'],
    [
      'reached, no host key',
      [connecting, { code: 'reached', address: '10.0.0.1:2200' }],
      closed('ssh'),
      'did not answer as an SSH server',
    ],
    [
      'nothing tried',
      [{ code: 'auth_offered', methods: ['publickey', 'keyboard-interactive'] }],
      closed('auth_failed'),
      'The server accepts only: key, questions and answers,',
    ],
    [
      'tried and refused',
      [{ code: 'auth_trying', method: 'password', detail: null, saved: true }],
      closed('auth_failed'),
      'refused everything',
    ],
    ['dns', [connecting], closed('connect', 'Name or service not known'), 'The name db.example was not found'],
    ['timeout', [connecting], closed('timeout'), 'No answer at all'],
    [
      'dropped during sign-in',
      [
        { code: 'reached', address: 'a' },
        { code: 'host_key', algorithm: 'x', fingerprint: 'y', status: 'trusted' },
      ],
      closed('ssh'),
      'closed the connection during sign-in',
    ],
    [
      'the server stopped waiting while a question was open',
      [
        { code: 'reached', address: 'a' },
        { code: 'host_key', algorithm: 'x', fingerprint: 'y', status: 'trusted' },
        { code: 'waiting', what: 'password' },
      ],
      closed('connect', 'the server stopped waiting for the sign-in: its time limit passed'),
      'LoginGraceTime in its sshd_config',
    ],
    ...(
      [
        ['key-exchange method', 'sntrup761x25519-sha512@openssh.com', 'key-exchange methods', 'KexAlgorithms'],
        ['cipher', 'aes128-cbc, 3des-cbc', 'ciphers', 'Ciphers'],
        ['MAC', 'umac-64-etm@openssh.com', 'MACs', 'MACs'],
        ['host-key type', 'ssh-rsa', 'host-key types', 'HostKeyAlgorithms'],
      ] as const
    ).map(([kind, offer, plural, setting]) => [
      `no common ${kind}`,
      [connecting, { code: 'reached', address: '10.0.0.1:2200' }],
      closed('ssh', `the server and Kelvo share no ${kind}; the server offers: ${offer}`),
      `only these ${plural}: ${offer}, and Kelvo has none of them. Allow a common one in the server's ${setting}`,
    ]),
  ] as [string, LogEntry[], ReturnType<typeof closed>, string][])('%s', (_name, log, close, hint) => {
    expect(connectionHints({ log: at(log), closed: close }, undefined)).toContain(hint);
  });

  it('gives none for a cancelled connection', () => {
    expect(connectionHints({ log: [], closed: closed(null, null, 'user') }, undefined)).toBeNull();
  });
});

describe('log lines', () => {
  it('counts steps and times lines from the first entry', () => {
    const log = at([
      { code: 'reached', address: 'a' },
      { code: 'host_key', algorithm: 'ssh-ed25519', fingerprint: 'SHA256:x', status: 'new' },
      { code: 'host_key_accepted' },
    ]);
    expect(stepsReached(log)).toBe(2);
    const { lines, reason } = attemptLines({ log, closed: closed(null, null, 'user') });
    expect(lines.map((l) => l.time)).toEqual(['+0.00', '+0.25', '+0.50', '+2.00']);
    expect(reason).toBe('Connection cancelled');
  });

  it.each(OUTSIDE_TEXTS)("shows %s in the server's words as an escape", (_what, text, shown) => {
    const log = at([{ code: 'auth_offered', methods: [`otp${text}`] }]);
    const { lines, reason } = attemptLines({ log, closed: closed('ssh', `disconnect: ${text}`) });
    expect(lines[0].text).toContain(`otp${shown}`);
    expect(reason).toContain(`disconnect: ${shown}`);
  });

  it('words a partial and a refused sign-in', () => {
    expect(logLine({ code: 'auth_rejected', method: 'publickey', partial: true, remaining: ['password'] })).toEqual({
      text: 'Accepted: key, but the server wants more: password',
      tone: null,
    });
    // A method the back end never names still gets a line.
    const unknownMethod = { code: 'auth_rejected', method: 'gssapi', partial: false, remaining: [] } as unknown as LogEntry;
    expect(logLine(unknownMethod).tone).toBe('bad');
  });
});
