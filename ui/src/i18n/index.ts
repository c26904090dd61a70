export { dictionaries, type Locale, type TextKey } from './dictionaries';
export { defaultLocale, errorText, pluralIndex, translate, type TextParams } from './translate';
