import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  accentColor,
  cursorColorFor,
  fontStack,
  isDarkTheme,
  onSystemThemeChange,
  schemeFor,
  terminalColors,
  terminalSchemes,
} from './themes';

// A stand-in for the system's dark-mode query that the test can flip.
function systemDark(initial: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: initial,
    addEventListener: (_: string, cb: () => void) => listeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    set(dark: boolean) {
      query.matches = dark;
      for (const cb of listeners) cb();
    },
    listeners,
  };
}

afterEach(() => vi.unstubAllGlobals());

describe('themes', () => {
  it('has nine schemes of 21 six- or eight-digit colours each', () => {
    expect(terminalSchemes.map((s) => s.id)).toEqual([
      'kelvo-dark',
      'kelvo-light',
      'nord',
      'dracula',
      'aura',
      'monokai',
      'night-owl',
      'solarized-dark',
      'solarized-light',
    ]);
    for (const scheme of terminalSchemes) {
      const colors = Object.values(scheme.colors);
      expect(colors, scheme.id).toHaveLength(21);
      for (const c of colors) expect(c, scheme.id).toMatch(/^#([0-9a-f]{6}|[0-9a-f]{8})$/);
    }
    expect(terminalSchemes.find((s) => s.id === 'night-owl')!.colors.cursor).toBe('#80a4c2');
  });

  it('system follows the operating system while running, and auto picks the scheme with it', () => {
    const system = systemDark(false);
    expect(isDarkTheme('system')).toBe(false);
    expect(schemeFor('auto', isDarkTheme('system')).id).toBe('kelvo-light');
    const seen = vi.fn();
    const off = onSystemThemeChange(seen);
    system.set(true);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(schemeFor('auto', isDarkTheme('system')).id).toBe('kelvo-dark');
    off();
    expect(system.listeners.size).toBe(0);
    expect([isDarkTheme('dark'), isDarkTheme('light')]).toEqual([true, false]);
  });

  it.each([
    ['dracula', false, 'dracula'],
    ['gone-scheme', false, 'kelvo-light'],
    ['auto', true, 'kelvo-dark'],
  ])('schemeFor(%s, dark %s) is %s', (termTheme, dark, id) => {
    expect(schemeFor(termTheme, dark).id).toBe(id);
  });

  it.each([
    ['violet', 'nord', '#8b7cf6', '#2e3440'],
    ['text', 'solarized-light', '#586e75', '#fdf6e3'],
    ['scheme', 'monokai', '#fd971f', '#141414'],
    ['no-such-accent', 'dracula', '#f8f8f2', '#282a36'],
  ])('cursor %s over %s', (cursorColor, scheme, cursor, cursorAccent) => {
    const colors = terminalColors(scheme, true, cursorColor);
    expect([colors.cursor, colors.cursorAccent]).toEqual([cursor, cursorAccent]);
  });

  it('cursorColorFor falls back through the scheme', () => {
    expect(cursorColorFor('scheme', { foreground: '#123456' })).toBe('#123456');
    expect(cursorColorFor('text', {})).toBe('#ffffff');
  });

  it('unknown fonts and accents take the first entry', () => {
    expect(fontStack('Menlo')).toBe(fontStack('JetBrains Mono'));
    expect(fontStack('Consolas')).toBe("Consolas, 'Courier New', monospace");
    expect(accentColor('nope')).toBe('#ff7a45');
    expect(accentColor('teal')).toBe('#22c3c3');
  });
});
