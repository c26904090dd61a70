import { describe, expect, it } from 'vitest';
import { platformFlags } from './platform';

describe('platformFlags', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120', 'isWindows'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'isLinux'],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36', 'isAndroid'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'isMac'],
    ['mozilla/5.0 (x11; LINUX x86_64)', 'isLinux'],
    ['', 'isMac'],
  ])('%s', (userAgent, only) => {
    const flags = platformFlags(userAgent);
    const set = Object.entries(flags).filter(([name, on]) => on && name !== 'touchUi');
    expect(set.map(([name]) => name)).toEqual([only]);
    expect(flags.touchUi).toBe(flags.isAndroid);
  });
});
