import { afterEach, describe, expect, it } from 'vitest';
import { useSettings } from '../stores/settings';
import { dictionaries, sourceTexts } from './dictionaries';
import { formatBytes, formatRelativeTime, formatTimeOrDate } from './format';
import { adaptTextsForPlatform } from './platform_texts';
import { errorText, tr, translate } from './translate';

const placeholders = (text: string) => [...new Set(text.match(/\{[a-zA-Z]+\}/g) ?? [])].sort();

describe('dictionaries', () => {
  it('every key has the same placeholders in English and Russian, and the right number of plural forms', () => {
    for (const [key, en] of Object.entries(dictionaries.en)) {
      const ru = dictionaries.ru[key];
      expect(placeholders(ru), key).toEqual(placeholders(en));
      if (en.includes('|')) {
        expect(en.split('|'), key).toHaveLength(2);
        expect(ru.split('|'), key).toHaveLength(3);
      } else {
        expect(ru, key).not.toContain('|');
      }
    }
  });

  it('keys follow the dotted scheme', () => {
    for (const key of Object.keys(dictionaries.en)) expect(key).toMatch(/^[a-z0-9_]+(\.[a-z0-9_-]+){1,4}$/);
  });

  it.each(['en', 'ru'] as const)('%s: no shown text speaks of another desktop system', (locale) => {
    for (const [key, text] of Object.entries(dictionaries[locale])) {
      expect(text, key).not.toMatch(/⌘|\bMac\b|macOS|\bPC\b|ПК|Recycle Bin|BitLocker|Time Machine|FileVault|Microsoft Store/);
    }
  });
});

describe('platform adaptation', () => {
  const adapted = (en: Record<string, string>, ru: Record<string, string> = {}) => {
    const dicts = { en: { ...en }, ru: { ...ru } };
    adaptTextsForPlatform(dicts);
    return dicts;
  };

  it.each([
    ['This port on this Mac is taken by another app', 'This port on this computer is taken by another app'],
    ['moved to the Trash, and', 'moved to the trash, and'],
    ['Press ⌘ (or Ctrl)+K or ⌘+L', 'Press Ctrl+K or Ctrl+L'],
    ['in a backup or in Time Machine, cancel', 'in a backup, cancel'],
    ['Machine learning on a Macintosh', 'Machine learning on a Macintosh'],
    ['your Mac password', 'your login password'],
  ])('en: %s', (source, shown) => {
    expect(adapted({ 'x.y': source }).en['x.y']).toBe(shown);
  });

  it.each([
    ['Этот порт на этом Mac занят', 'Этот порт на этом компьютере занят'],
    ['С этого Mac пропадут:', 'С этого компьютера пропадут:'],
    ['Слева этот Mac, справа сервер.', 'Слева этот компьютер, справа сервер.'],
    ['в резервной копии или в Time Machine, отмените', 'в резервной копии, отмените'],
  ])('ru: %s', (source, shown) => {
    expect(adapted({ 'x.y': 'x' }, { 'x.y': source }).ru['x.y']).toBe(shown);
  });

  it('an override replaces the text whole, and is not passed through the rules', () => {
    const dicts = adapted({ 'sec.disk.off': 'on this Mac', 'update.ready.title': 'Kelvo {version} is ready on your Mac' });
    expect(dicts.en['update.ready.title']).toBe('Kelvo {version} is downloaded');
    expect(dicts.en['sec.disk.off']).not.toMatch(/BitLocker|PC|Mac/);
  });

  it('adapting adapted texts changes nothing', () => {
    const again = { en: { ...dictionaries.en }, ru: { ...dictionaries.ru } };
    adaptTextsForPlatform(again);
    expect(again).toEqual(dictionaries);
  });

  it('the shown vault texts are the adapted ones', () => {
    expect(sourceTexts.en['vault.replace.text']).toContain('This Mac');
    expect(dictionaries.en['vault.replace.text']).toBe(
      'The old vault cannot be read, and the new one starts empty. This computer will lose:',
    );
  });
});

describe('plural forms', () => {
  it.each([
    [1, '1 хост'],
    [2, '2 хоста'],
    [5, '5 хостов'],
    [11, '11 хостов'],
    [12, '12 хостов'],
    [21, '21 хост'],
    [22, '22 хоста'],
    [25, '25 хостов'],
    [111, '111 хостов'],
    [112, '112 хостов'],
    [0, '0 хостов'],
  ])('ru hosts.count %i', (n, text) => {
    expect(translate('ru', 'hosts.count', { n })).toBe(text);
  });

  it.each([
    [0, '0 hosts'],
    [1, '1 host'],
    [1.5, '1.5 hosts'],
  ])('en hosts.count %d', (n, text) => {
    expect(translate('en', 'hosts.count', { n })).toBe(text);
  });
});

describe('current locale', () => {
  afterEach(() => useSettings.getState().set({ locale: 'en' }));

  it('tr and errorText follow the locale setting', () => {
    useSettings.getState().set({ locale: 'ru' });
    expect(tr('nav.settings')).toBe('Настройки');
    expect(errorText({ code: 'not_found', message: 'gone' })).toBe('Больше не существует');
    expect(errorText({ code: 'invalid', message: 'the port must be between 1 and 65535' })).toBe(
      'the port must be between 1 and 65535',
    );
    useSettings.getState().set({ locale: 'en' });
    expect(tr('nav.settings')).toBe('Settings');
  });
});

describe('formatters', () => {
  it.each([
    [0, 'en', '0 B'],
    [1023, 'en', '1,023 B'],
    [1536, 'en', '1.5 KB'],
    [102400, 'en', '100 KB'],
    [102359, 'en', '100.0 KB'],
    [1048576, 'en', '1.0 MB'],
    [1536, 'ru', '1,5 КБ'],
    [1024 ** 5 * 2, 'en', '2,048 TB'],
  ])('formatBytes(%i, %s)', (bytes, locale, text) => {
    expect(formatBytes(bytes, locale).replace(/\u00a0/g, ' ')).toBe(text);
  });

  const now = Date.UTC(2026, 0, 10, 12, 0, 0);
  it.each([
    [-44_000, false, 'now'],
    [-45_000, false, '1 minute ago'],
    [-3_599_000, false, '60 minutes ago'],
    [-44_000, true, '44 seconds ago'],
    [10_000, true, 'now'],
    [-86_400_000, false, 'yesterday'],
    [-7_200_000, false, '2 hours ago'],
  ])('formatRelativeTime at %i ms (seconds %s)', (offset, seconds, text) => {
    expect(formatRelativeTime(now + offset, 'en', seconds, now)).toBe(text);
  });

  it('formatTimeOrDate gives the time alone today, with the day otherwise', () => {
    const today = formatTimeOrDate(now, 'ru', now);
    expect(today).toMatch(/^\d\d:\d\d$/);
    expect(formatTimeOrDate(now - 3 * 86_400_000, 'ru', now)).toMatch(/^\d+ \S+ \d\d:\d\d$/);
  });
});

describe('errorText of bodies without a message', () => {
  it.each([
    [{ code: 'no_such_kind' }, 'Something went wrong'],
    [{ code: 'invalid', message: '' }, 'Something went wrong'],
    [{ code: 'vault_decrypt' }, dictionaries.en['error.vault_decrypt']],
  ])('%j', (body, text) => {
    expect(errorText(body as never, 'en')).toBe(text);
  });
});
