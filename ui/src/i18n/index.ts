export { dictionaries, sourceTexts, type Locale, type TextKey } from './dictionaries';
export { errorText, pluralIndex, tr, translate, type TextParams } from './translate';
export { useT, type T } from './use_t';
export { formatBytes, formatDate, formatDateTime, formatRelativeTime, formatTimeOrDate } from './format';
export { adaptTextsForPlatform } from './platform_texts';
export { visibleName, visibleText } from './visible';
