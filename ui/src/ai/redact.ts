// Passwords, tokens and keys cut out of text before it goes to the AI service.
// The rules run in order; each later rule leaves what an earlier one wrote.

export const REDACTED = '[REDACTED]';

// Names that mark the value beside them as a secret.
const K =
  '(?:pass(?:word|wd|phrase)?|pwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|client[_-]?secret|auth(?:orization)?|credentials?|session[_-]?id|cookie)';
// A value already redacted, or an authorization value rule 3 handled, stays.
const G = `(?!["']?\\[REDACTED\\]|(?:bearer|basic|token)\\s)`;
const V = `("[^"\\n]*"|'[^'\\n]*'|[^\\s"',;]+)`;

function quotedMarker(value: string): string {
  const q = value[0];
  return q === '"' || q === "'" ? `${q}${REDACTED}${q}` : REDACTED;
}

// 0 lower-case letter, 1 upper-case letter, 2 digit, 3 anything else.
function charClass(c: string): number {
  if (c >= 'a' && c <= 'z') return 0;
  if (c >= 'A' && c <= 'Z') return 1;
  if (c >= '0' && c <= '9') return 2;
  return 3;
}

// A letter, a digit and frequent class changes: a key or token rather than a
// word, a path or a long number.
export function looksRandom(run: string): boolean {
  if (!/[A-Za-z]/.test(run) || !/[0-9]/.test(run)) return false;
  let changes = 0;
  for (let i = 1; i < run.length; i++) if (charClass(run[i]) !== charClass(run[i - 1])) changes++;
  return changes / run.length >= 0.3;
}

const TOKEN_FORMS = [
  'gh[pousr]_[A-Za-z0-9]{20,}', // GitHub classic tokens
  'github_pat_\\w{20,}', // GitHub fine-grained tokens
  'glpat-[\\w-]{20,}', // GitLab personal access tokens
  'xox[abprs]-[\\w-]{10,}', // Slack
  'sk-[A-Za-z0-9_-]{20,}', // secret keys of AI and payment services
  'AKIA[0-9A-Z]{16}', // AWS access key ids
  'AIza[\\w-]{30,}', // Google API keys
  'ya29\\.[\\w-]{20,}', // Google OAuth access tokens
  'SG\\.[\\w.-]{20,}', // SendGrid
  'npm_[A-Za-z0-9]{30,}', // npm
];

type Rule = [RegExp, string | ((...groups: string[]) => string)];

const RULES: Rule[] = [
  [/-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?(?:-----END [A-Z0-9 ]*PRIVATE KEY-----|$)/g, REDACTED],
  [/\b([a-z][a-z0-9+.-]*:\/\/[^\s:/@]+:)[^\s@/]+@/gi, `$1${REDACTED}@`],
  [/\b(Bearer|Basic|Token)\s+[A-Za-z0-9._~+/=-]{8,}/g, `$1 ${REDACTED}`],
  [
    new RegExp(`(["']?[\\w.-]*${K}[\\w.-]*["']?\\s*[:=]\\s*)${G}${V}`, 'gi'),
    (_m, kept: string, value: string) => kept + quotedMarker(value),
  ],
  [
    new RegExp(`(--?[\\w-]*${K}[\\w-]*)(=|\\s+)${G}${V}`, 'gi'),
    (_m, name: string, sep: string, value: string) => name + sep + quotedMarker(value),
  ],
  [/\b(sshpass\s+(?:-\w+\s+)*-p)\s*\S+/g, `$1 ${REDACTED}`],
  [/\b(mysql\w*|mariadb\w*)\b([^|;&\n]*?\s)-p(?!\s)\S+/gi, `$1$2-p${REDACTED}`],
  [new RegExp(`\\b(?:${TOKEN_FORMS.join('|')})\\b`, 'g'), REDACTED],
  [/\beyJ[\w-]{8,}\.eyJ[\w-]{8,}\.[\w-]{8,}\b/g, REDACTED],
  [/[A-Za-z0-9+/_=-]{32,}/g, (run: string) => (looksRandom(run) ? REDACTED : run)],
];

export function redactSecrets(text: string): string {
  let out = text;
  for (const [pattern, replacement] of RULES) out = out.replace(pattern, replacement as never);
  return out;
}
