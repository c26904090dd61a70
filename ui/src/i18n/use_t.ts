import { useCallback } from 'react';
import { useSettings } from '../stores/settings';
import { translate, type TextParams } from './translate';

export type T = (key: string, params?: TextParams) => string;

// Every component's text lookup; it draws again when the language changes.
export function useT(): T {
  const locale = useSettings((s) => s.locale);
  return useCallback((key: string, params?: TextParams) => translate(locale, key, params), [locale]);
}
