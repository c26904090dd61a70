import { describe, expect, it } from 'vitest';
import type { AppError, CloudView } from '../api';
import { isEmail, isNewEmail, suggestEmailFix } from './email';
import { serverLabel } from './ServerStatus';
import { statusOf, type StatusInput } from './status';
import { passwordBits, passwordStrength } from './strength';

describe('passwordStrength', () => {
  it.each([
    ['', 0, null],
    ['qzmxnwkrjp', 2, 47.0],
    ['qZ3mX8nW2kRj', 3, 71.5],
    ['qZ3mX8nW2kRj7P', 4, 83.4],
    ['abcdefghij', 1, 18.8],
    ['Q#9zé!kW2', 1, null],
    ['football2024!!', 1, null],
    ['Password123.', 1, null],
    ['пароль', 1, null],
    ['qwertyuiop', 1, null],
    ['zzzzzzzzzzzzzzzz', 1, null],
  ])('%j rates %i', (text, level, bits) => {
    expect(passwordStrength(text)).toBe(level);
    if (bits !== null) expect(passwordBits(text)).toBeCloseTo(bits, 1);
  });

  it('counts code points, so five astral characters are five, not ten', () => {
    expect(passwordStrength('😀😁😂🤣😃')).toBe(1);
  });
});

describe('suggestEmailFix', () => {
  it.each([
    ['Ivan.Petrov@gmial.com', 'Ivan.Petrov@gmail.com'],
    ['BOB@GMAIL.CON', 'BOB@gmail.com'],
    ['me@gmail', 'me@gmail.com'],
    ['me@yandex', 'me@yandex.ru'],
    ['me@gmail.co', 'me@gmail.com'],
    ['me@yahoo.co', null],
    ['me@proton.m', 'me@proton.me'],
    ['me@outlok.com', 'me@outlook.com'],
    ['me@gmail.com', null],
    ['me@GMAIL.COM', null],
    ['me@mycompany.com', null],
    ['@gmail.con', null],
    ['nobody', null],
    ['me@', null],
  ])('%j → %j', (typed, expected) => {
    expect(suggestEmailFix(typed)).toBe(expected);
  });

  it('the earlier provider wins a tie', () => {
    // One edit from both hotmail.com and the later hotmail.co.uk's neighbours.
    expect(suggestEmailFix('x@hotmal.com')).toBe('x@hotmail.com');
  });
});

describe('e-mail forms', () => {
  it.each([
    ['a@b.c', true, true],
    ['  a@b.c  ', true, false],
    ['a@b', false, false],
    ['a@@b.c', false, false],
    ['a@b@c.d', false, false],
    ['a b@c.d', false, false],
    ['a@b..c', true, false],
    ['a@.b.c', true, false],
    ['a@b.c.', true, false],
    ['a@b.co.uk', true, true],
  ])('%j: sign-in %s, new address %s', (text, signIn, newAddress) => {
    expect(isEmail(text)).toBe(signIn);
    expect(isNewEmail(text)).toBe(newAddress);
  });
});

describe('serverLabel', () => {
  it.each([
    ['kelvo.app', 'kelvo.app'],
    ['cloud.kelvo.app:443', 'kelvo.app'],
    ['a.b.KELVO.APP:8443', 'kelvo.app'],
    ['notkelvo.app', 'dev'],
    ['kelvo.app.evil.com', 'dev'],
    ['127.0.0.1:4443', 'dev'],
    ['[::1]:4443', 'dev'],
  ])('%s → %s', (host, label) => {
    expect(serverLabel(host)).toBe(label);
  });
});

describe('statusOf', () => {
  const cloud = (fields: Partial<CloudView> = {}): CloudView => ({
    server: 's',
    email: 'a@b.c',
    device_id: 'd',
    last_sync_at: null,
    revoked: false,
    pending: 0,
    ...fields,
  });
  const error: AppError = { code: 'io', message: 'disk', detail: 'full' };
  const base: StatusInput = { cloud: cloud(), state: 'idle', error: null, pendingShown: false, locale: 'en', fast: false };
  const now = 1_700_000_000_000;
  it.each<[string, Partial<StatusInput>, { tone: string; text: string; detail?: string } | null]>([
    ['no account', { cloud: null, state: 'syncing' }, null],
    [
      'revoked beats syncing',
      { cloud: cloud({ revoked: true }), state: 'syncing' },
      { tone: 'bad', text: 'Cloud access was revoked for this device' },
    ],
    ['syncing beats offline data', { state: 'syncing', pendingShown: true }, { tone: 'busy', text: 'Syncing…' }],
    [
      'offline shows its own text, not the error',
      { state: 'offline', error: { code: 'offline', message: 'm', detail: null } },
      { tone: 'warn', text: 'The server cannot be reached. Changes are kept on this device and will be sent later.' },
    ],
    ['error with detail', { state: 'error', error }, { tone: 'bad', text: 'Sync failed: Read or write error', detail: 'full' }],
    [
      'a lost answer is told as such, not as an unreachable server',
      {
        state: 'error',
        error: { code: 'answer_lost', message: 'm', detail: 'the connection closed after the request went out' },
      },
      {
        tone: 'bad',
        text: 'Sync failed: The cloud server was reached, but its answer was lost on the way',
        detail: 'the connection closed after the request went out',
      },
    ],
    [
      'pending shown',
      { pendingShown: true, cloud: cloud({ pending: 1, last_sync_at: now }) },
      { tone: 'warn', text: '1 change waiting to be sent' },
    ],
    [
      'pending not yet shown',
      { cloud: cloud({ pending: 3, last_sync_at: now - 10_000 }), fast: true },
      { tone: 'ok', text: 'Everything is synced', detail: 'Synced 10 seconds ago' },
    ],
    ['never synced', {}, { tone: 'warn', text: 'Not synced yet' }],
  ])('%s', (_name, input, expected) => {
    const status = statusOf({ ...base, now, ...input });
    if (expected === null) expect(status).toBeNull();
    else expect(status).toEqual(expected);
  });

  it('Russian plural forms of pending', () => {
    const text = (n: number) => statusOf({ ...base, locale: 'ru', pendingShown: true, cloud: cloud({ pending: n }) })!.text;
    expect([1, 3, 5].map(text)).toEqual(['1 изменение ждёт отправки', '3 изменения ждут отправки', '5 изменений ждут отправки']);
  });
});
