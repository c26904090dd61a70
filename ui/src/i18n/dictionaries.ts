import { errorTextsEn, errorTextsRu } from './error_texts';
import { windowTextsEn, windowTextsRu } from './window_texts';

export type Locale = 'en' | 'ru';

// One flat map per language; both hold the same keys in the same order, and
// English is the fallback of Russian.
const en = { ...errorTextsEn, ...windowTextsEn };
export type TextKey = keyof typeof en;

const ru: Record<TextKey, string> = { ...errorTextsRu, ...windowTextsRu };

export const dictionaries: Record<Locale, Record<string, string>> = { en, ru };
