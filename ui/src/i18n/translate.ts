import type { AppError } from '../api/error';
import { useSettings } from '../stores/settings';
import { dictionaries, type Locale } from './dictionaries';

// Which plural form a number takes: English has two (one, other), Russian three
// (one, few, many).
export function pluralIndex(locale: string, n: number): number {
  if (locale === 'ru') {
    const a = n % 10;
    const b = n % 100;
    if (a === 1 && b !== 11) return 0;
    if (a >= 2 && a <= 4 && (b < 12 || b > 14)) return 1;
    return 2;
  }
  return n === 1 ? 0 : 1;
}

export type TextParams = Record<string, unknown>;

function lookup(map: Record<string, string> | undefined, key: string): string | undefined {
  return map && Object.hasOwn(map, key) ? map[key] : undefined;
}

// The text of a key: the locale's, else the English one, else the key itself;
// "|" separates plural forms picked by params.n; "{name}" takes params.name.
export function translate(locale: string, key: string, params?: TextParams): string {
  const own = Object.hasOwn(dictionaries, locale) ? dictionaries[locale as Locale] : undefined;
  let text = lookup(own, key) ?? lookup(dictionaries.en, key) ?? key;
  if (params && text.includes('|') && typeof params.n === 'number') {
    const forms = text.split('|');
    text = forms[Math.min(pluralIndex(locale, params.n), forms.length - 1)];
  }
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

// The text shown for a failure: the dictionary text of its code, except that
// validation failures (code "invalid") and codes without a text show the back
// end's own message.
export function errorText(error: AppError, locale: string = useSettings.getState().locale): string {
  const key = `error.${error.code}`;
  if (error.code === 'invalid' || lookup(dictionaries.en, key) === undefined) {
    // A body without a message of its own still gets a sentence.
    return typeof error.message === 'string' && error.message !== '' ? error.message : translate(locale, 'error.unknown');
  }
  return translate(locale, key);
}

// A text outside components: the locale of the moment, without subscribing.
export function tr(key: string, params?: TextParams): string {
  return translate(useSettings.getState().locale, key, params);
}
