import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { dictionaries } from './dictionaries';
import { errorText, pluralIndex, translate } from './translate';

// The error codes as the back end declares them.
// vitest runs from ui/.
const errorSource = readFileSync(resolve(process.cwd(), '../core/error/error.cpp'), 'utf8');
const backEndCodes = [...errorSource.matchAll(/^\s*\{"[A-Za-z]+", "([a-z_]+)", /gm)].map((m) => m[1]);

// Codes whose text is the back end's own message: validation failures, and kinds
// the screens never show with a sentence of their own.
const messageOnly = ['invalid', 'key_store', 'cancelled', 'insecure_server', 'data'];

describe('error texts', () => {
  it('reads the back end codes', () => {
    expect(backEndCodes.length).toBeGreaterThan(30);
    expect(backEndCodes).toContain('not_found');
  });

  it('holds the same keys in the same order in English and Russian', () => {
    expect(Object.keys(dictionaries.ru)).toEqual(Object.keys(dictionaries.en));
    const errorKeys = Object.keys(dictionaries.en).filter((k) => k.startsWith('error.'));
    expect(errorKeys).toHaveLength(39);
  });

  it.each(['en', 'ru'])('%s: every back-end code has a text of its own or shows its message', (locale) => {
    for (const code of [...backEndCodes, 'unknown']) {
      const shown = errorText({ code, message: `message of ${code}`, detail: null }, locale);
      if (messageOnly.includes(code)) {
        expect(shown, code).toBe(`message of ${code}`);
      } else {
        expect(shown, code).toBe(dictionaries[locale as 'en' | 'ru'][`error.${code}`]);
        expect(shown, code).not.toBe('');
      }
    }
  });

  it('English texts write the apostrophe straight, as the quoted texts have it', () => {
    const curly = Object.entries(dictionaries.en).filter(([, text]) => text.includes('\u2019'));
    expect(curly.map(([key]) => key)).toEqual([]);
  });

  it('the Russian texts are Russian', () => {
    // Names that read the same in every language.
    const same = ['editor.crlf'];
    for (const [key, text] of Object.entries(dictionaries.ru)) {
      if (same.includes(key)) continue;
      expect(text, key).not.toBe(dictionaries.en[key]);
      expect(text, key).toMatch(/[а-яё]/i);
    }
  });

  it.each([
    ['invalid', 'en', 'the port must be between 1 and 65535'],
    ['not_found', 'en', 'It no longer exists'],
    ['not_found', 'ru', 'Больше не существует'],
    ['no_such_kind', 'ru', 'the back end said so'],
    ['unknown', 'en', 'Something went wrong'],
  ])('errorText of code %s in %s', (code, locale, expected) => {
    const message = code === 'invalid' ? expected : 'the back end said so';
    expect(errorText({ code, message }, locale)).toBe(expected);
  });
});

describe('translate', () => {
  afterEach(() => {
    delete dictionaries.en['test.count'];
    delete dictionaries.ru['test.count'];
    delete dictionaries.en['test.only_en'];
  });

  it('falls back to English, then to the key itself', () => {
    dictionaries.en['test.only_en'] = 'English only';
    expect(translate('ru', 'test.only_en')).toBe('English only');
    expect(translate('ru', 'test.missing')).toBe('test.missing');
    expect(translate('de', 'error.io')).toBe('Read or write error');
    expect(translate('en', 'constructor')).toBe('constructor');
  });

  it('picks the plural form and fills placeholders', () => {
    dictionaries.en['test.count'] = '{n} host|{n} hosts';
    dictionaries.ru['test.count'] = '{n} хост|{n} хоста|{n} хостов';
    expect(translate('ru', 'test.count', { n: 22 })).toBe('22 хоста');
    expect(translate('en', 'test.count', { n: 1 })).toBe('1 host');
    expect(translate('en', 'test.count', { n: 0 })).toBe('0 hosts');
    // Without a number the text is shown whole.
    expect(translate('en', 'test.count', { x: 1 })).toBe('{n} host|{n} hosts');
    delete dictionaries.ru['test.count'];
    // The Russian rule still picks, and is capped by the English forms.
    expect(translate('ru', 'test.count', { n: 5 })).toBe('5 hosts');
  });

  it('pluralIndex', () => {
    const ru = [1, 2, 5, 11, 12, 21, 22, 25, 111, 112, 0].map((n) => pluralIndex('ru', n));
    expect(ru).toEqual([0, 1, 2, 2, 2, 0, 1, 2, 2, 2, 2]);
    expect([0, 1, 2, 1.5].map((n) => pluralIndex('en', n))).toEqual([1, 0, 1, 1]);
  });
});
