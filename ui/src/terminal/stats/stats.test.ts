import { describe, expect, it } from 'vitest';
import type { HostView } from '../../api';
import { hostRecord } from '../../test/records';
import { canSignInUnattended, formatDuration, isDue, meterTone, meterWidth } from './stats';
import { useSettings } from '../../stores/settings';

describe('durations', () => {
  it.each([
    [90061, '1 d 1 h'],
    [3660, '1 h 1 min'],
    [59, '0 min'],
    [86400, '1 d 0 h'],
  ])('%i s reads %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text));

  it('uses Russian units', () => {
    useSettings.getState().set({ locale: 'ru' });
    expect(formatDuration(90061)).toBe('1 д 1 ч');
    useSettings.getState().set({ locale: 'en' });
  });
});

describe('meters', () => {
  it.each([
    [85, 'warn', 85],
    [92, 'danger', 92],
    [0.5, 'ok', 2],
    [120, 'danger', 100],
  ])('%f %%', (percent, tone, width) => {
    expect(meterTone(percent)).toBe(tone);
    expect(meterWidth(percent)).toBe(width);
  });
});

const host = (auth: HostView['auth'], updated_at = 5): HostView => hostRecord({ address: 'a', auth, updated_at });

describe('due hosts', () => {
  const now = 1_000_000;
  const h = host({ kind: 'inline', username: 'u', has_password: true, key_id: null });
  it.each([
    ['no entry', undefined, true],
    ['kept from storage', { at: now, kept: true }, true],
    ['fresh sample', { at: now - 58_000, stats: {} as never }, false],
    ['59 s old sample', { at: now - 59_000, stats: {} as never }, true],
    ['offline for 4 min', { at: now - 240_000, problem: 'offline' as const }, false],
    ['offline for 5 min', { at: now - 300_000, problem: 'offline' as const }, true],
    ['sign-in, same version', { at: 0, problem: 'sign_in' as const, version: 5 }, false],
    ['sign-in, host edited', { at: now, problem: 'sign_in' as const, version: 4 }, true],
  ])('%s', (_name, entry, due) => expect(isDue(h, entry, now)).toBe(due));

  it('knows who can sign in unattended', () => {
    expect(canSignInUnattended(host({ kind: 'inline', username: 'u', has_password: false, key_id: null }))).toBe(false);
    expect(canSignInUnattended(host({ kind: 'inline', username: 'u', has_password: false, key_id: 'k' }))).toBe(true);
    expect(canSignInUnattended(host({ kind: 'identity', identity_id: 'i' }))).toBe(true);
  });
});
