// E-mail checks of the sign-in form and the change of address, and the hint
// that offers a fix for a mistyped provider domain.
import { editDistance } from '../terminal';

// Something, one at sign, something, a dot and something; no blanks.
export function isEmail(text: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text.trim());
}

// Stricter, for a new address: the domain is labels joined by dots, none empty.
export function isNewEmail(address: string): boolean {
  return /^[^\s@]+@[^\s@.]+(\.[^\s@.]+)+$/.test(address);
}

// Widely used services, in order: the earlier wins a tie. The first three
// (two providers) also have their top-level part corrected when it is a
// common one in its own right ("gmail.co").
const providers = [
  'gmail.com',
  'googlemail.com',
  'outlook.com',
  'hotmail.com',
  'live.com',
  'msn.com',
  'yahoo.com',
  'ymail.com',
  'rocketmail.com',
  'icloud.com',
  'me.com',
  'mac.com',
  'aol.com',
  'proton.me',
  'protonmail.com',
  'pm.me',
  'zoho.com',
  'gmx.com',
  'gmx.net',
  'gmx.de',
  'web.de',
  'mail.com',
  'fastmail.com',
  'tutanota.com',
  'hey.com',
  'yandex.ru',
  'ya.ru',
  'mail.ru',
  'bk.ru',
  'inbox.ru',
  'list.ru',
  'rambler.ru',
  'yandex.ua',
  'ukr.net',
  'i.ua',
  'hotmail.co.uk',
  'yahoo.co.uk',
  'qq.com',
  '163.com',
];

const commonTopLevel = new Set([
  'com',
  'net',
  'org',
  'info',
  'biz',
  'io',
  'dev',
  'app',
  'co',
  'me',
  'ai',
  'tech',
  'eu',
  'us',
  'uk',
  'ca',
  'de',
  'fr',
  'it',
  'es',
  'nl',
  'ch',
  'at',
  'pl',
  'cz',
  'ru',
  'ua',
  'by',
  'kz',
]);

function split(domain: string): [string, string] {
  const dot = domain.lastIndexOf('.');
  return dot < 0 ? [domain, ''] : [domain.slice(0, dot), domain.slice(dot + 1)];
}

const firstNames = new Set(providers.slice(0, 3).map((p) => split(p)[0]));

function allowedNameEdits(name: string): number {
  return name.length <= 4 ? 0 : name.length <= 6 ? 1 : 2;
}

function score(name: string, top: string, provider: string): number {
  const [pName, pTop] = split(provider);
  if (top === '') return name === pName || editDistance(name, provider) <= 1 ? 1 : 3;
  const nameDistance = editDistance(name, pName);
  if (nameDistance > allowedNameEdits(pName)) return 3;
  let topDifference = 0;
  if (top !== pTop) {
    if (editDistance(top, pTop) > 1 && !pTop.startsWith(top)) return 3;
    if (commonTopLevel.has(top) && !firstNames.has(pName)) return 3;
    topDifference = 1;
  }
  return nameDistance + topDifference;
}

// The address with the nearest provider domain, or null when it looks right
// (or nothing is near).
export function suggestEmailFix(text: string): string | null {
  const trimmed = text.trim();
  const at = trimmed.lastIndexOf('@');
  if (at <= 0) return null;
  const local = trimmed.slice(0, at);
  const domain = trimmed.slice(at + 1).toLowerCase();
  if (domain === '' || providers.includes(domain)) return null;
  const [name, top] = split(domain);
  let best: string | null = null;
  let bestScore = 3;
  for (const provider of providers) {
    const s = score(name, top, provider);
    if (s > 0 && s < bestScore) {
      best = provider;
      bestScore = s;
    }
  }
  return best === null ? null : `${local}@${best}`;
}
