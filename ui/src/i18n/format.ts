// Sizes, dates and relative times in the en-US or ru-RU conventions.

const tag = (locale: string) => (locale === 'ru' ? 'ru-RU' : 'en-US');

const UNITS = { en: ['B', 'KB', 'MB', 'GB', 'TB'], ru: ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'] };

export function formatBytes(bytes: number, locale: string): string {
  const units = locale === 'ru' ? UNITS.ru : UNITS.en;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  // Decided before rounding: 99.96 KB reads 100.0 KB.
  const decimals = unit === 0 || value >= 100 ? 0 : 1;
  const number = new Intl.NumberFormat(tag(locale), {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(value);
  return `${number} ${units[unit]}`;
}

// Unix time in seconds.
export function formatDateTime(seconds: number, locale: string): string {
  return new Intl.DateTimeFormat(tag(locale), {
    year: 'numeric',
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  }).format(new Date(seconds * 1000));
}

// Halves go up (−2.5 → −2), as Math.round does.
export function formatRelativeTime(millis: number, locale: string, seconds = false, now: number = Date.now()): string {
  const d = Math.round((millis - now) / 1000);
  const format = new Intl.RelativeTimeFormat(tag(locale), { numeric: 'auto' });
  const abs = Math.abs(d);
  if (seconds && abs < 60) return format.format(Math.min(d, 0), 'second');
  if (abs < 45) return format.format(0, 'second');
  if (abs < 3600) return format.format(Math.round(d / 60), 'minute');
  if (abs < 86400) return format.format(Math.round(d / 3600), 'hour');
  return format.format(Math.round(d / 86400), 'day');
}

export function formatTimeOrDate(millis: number, locale: string, now: number = Date.now()): string {
  const date = new Date(millis);
  const time = new Intl.DateTimeFormat(tag(locale), { hour: '2-digit', minute: '2-digit' }).format(date);
  if (date.toDateString() === new Date(now).toDateString()) return time;
  const day = new Intl.DateTimeFormat(tag(locale), { day: 'numeric', month: 'short' }).format(date);
  return `${day} ${time}`;
}

export function formatDate(millis: number, locale: string): string {
  return new Intl.DateTimeFormat(tag(locale), { year: 'numeric', month: 'short', day: 'numeric' }).format(new Date(millis));
}
