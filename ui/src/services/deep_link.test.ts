import { describe, expect, it, vi } from 'vitest';
import { routeDeepLink } from './deep_link';

describe('routeDeepLink', () => {
  const cases: [string, 'email' | 'join'][] = [
    ['kelvo://account/email', 'email'],
    ['kelvo://account/email/', 'email'],
    ['kelvo://account/email//', 'join'],
    ['kelvo://account/email/more', 'join'],
    ['kelvo://account/email?x=1', 'join'],
    ['KELVO://account/email', 'join'],
    [' kelvo://account/email', 'join'],
    ['kelvo://account/email ', 'join'],
    ['kelvo://account/email\n', 'join'],
    ['kelvo://account', 'join'],
    ['kelvo://join/abcdefghijklmnopqrstuv#k', 'join'],
    ['', 'join'],
  ];
  it.each(cases)('%j goes to %s', (link, where) => {
    const openChangeEmail = vi.fn();
    const joinInvitation = vi.fn();
    routeDeepLink(link, { openChangeEmail, joinInvitation });
    if (where === 'email') {
      expect(openChangeEmail).toHaveBeenCalledTimes(1);
      expect(joinInvitation).not.toHaveBeenCalled();
    } else {
      expect(openChangeEmail).not.toHaveBeenCalled();
      expect(joinInvitation).toHaveBeenCalledExactlyOnceWith(link);
    }
  });
});
