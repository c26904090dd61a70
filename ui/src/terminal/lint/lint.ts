// What may go wrong when a script is typed into a server's shell: Windows line
// endings, destructive commands, typos, confirmations and reads that wait.
import { translate } from '../../i18n';
import { fixLine } from '../catalogue/matching';

export interface LintIssue {
  level: 'error' | 'warn' | 'info';
  line: number | null;
  text: string;
  fix?: string;
}

const OPT = '(?:-[A-Za-z]+\\s+)';
const RECURSIVE = '-[A-Za-z]*r[A-Za-z]*\\s+';
export const dangerRules: [RegExp, string][] = [
  [
    new RegExp(`\\brm\\s+${OPT}*${RECURSIVE.replace('r', '[rR]')}${OPT}*(?:\\/\\*?|~\\/?|\\$HOME\\/?)(?=\\s|;|$)`),
    'lint.rm_root',
  ],
  [new RegExp(`\\brm\\s+${OPT}*${RECURSIVE.replace('r', '[rR]')}${OPT}*"?\\$\\{?[A-Za-z_][A-Za-z0-9_]*\\}?"?\\/`), 'lint.rm_var'],
  [/\bmkfs(?:\.[A-Za-z0-9]+)?\b/, 'lint.mkfs'],
  [/\bdd\b.*of=\/dev\/(?:sd|nvme|hd|vd|xvd|mmcblk|disk)/, 'lint.dd'],
  [/>\s*\/dev\/(?:sd|nvme|hd|vd|xvd|mmcblk)/, 'lint.dd'],
  [new RegExp(`\\bchmod\\s+${OPT}*-R\\s+(?:777|0777|a\\+rwx)\\s+\\/(?=\\s|$)`), 'lint.chmod_root'],
  [/\b(?:curl|wget)\b[^|\n]*\|\s*(?:sudo\s+)?(?:sh|bash|zsh|dash)\b/, 'lint.pipe_sh'],
  [/:\(\)\s*\{\s*:\s*\|\s*:\s*&\s*\}\s*;\s*:/, 'lint.fork_bomb'],
  [/\b(?:shutdown|reboot|poweroff|halt)\b/, 'lint.reboot'],
  [
    new RegExp(`\\biptables\\s+${OPT}*-F\\b|\\bufw\\s+(?:--force\\s+)?(?:reset|disable)\\b|\\bnft\\s+flush\\s+ruleset\\b`),
    'lint.firewall',
  ],
];

const PACKAGE =
  /\b(?:apt|apt-get|yum|dnf|zypper)\s+(?:install|remove|purge|upgrade|dist-upgrade|full-upgrade|autoremove|update)\b/;
const YES = /\s(?:-y|--yes|--assume-yes|-q\s*-y|--non-interactive)\b/;
const PREFIX = /^(?:(?:sudo(?:\s+-[A-Za-z]+)*|time|nohup|exec|nice|env|[A-Za-z_][A-Za-z0-9_]*=\S+)\s+)*/;
const HEREDOC = /<<-?\s*(['"]?)([A-Za-z_][A-Za-z0-9_]*)\1/;

export function splitCommands(line: string): { text: string; at: number }[] {
  const out: { text: string; at: number }[] = [];
  let start = 0;
  let quote: string | null = null;
  let i = 0;
  let stopped = false;
  while (i < line.length) {
    const c = line[i];
    if (quote) {
      if (c === quote) quote = null;
      else if (quote === '"' && c === '\\') i++;
      i++;
      continue;
    }
    if (c === '\\') {
      i += 2;
      continue;
    }
    if (c === "'" || c === '"') {
      quote = c;
      i++;
      continue;
    }
    if (c === '#' && (i === 0 || /\s/.test(line[i - 1]))) {
      stopped = true;
      break;
    }
    if (c === ';' || c === '|' || c === '&') {
      out.push({ text: line.slice(start, i), at: start });
      i += line[i + 1] === c ? 2 : 1;
      start = i;
      continue;
    }
    i++;
  }
  if (quote === null || stopped) out.push({ text: line.slice(start), at: start });
  return out.filter((s) => s.text.trim() !== '');
}

export function syntaxMessage(error: string, locale: string): string {
  const quote = /matching [`']([^'])'/.exec(error);
  if (quote) return translate(locale, 'lint.syntax.quote', { quote: quote[1] });
  if (error.includes('unexpected end of file')) return translate(locale, 'lint.syntax.eof');
  const token = /unexpected token [`']([^']+)'/.exec(error);
  if (token) return translate(locale, 'lint.syntax.token', { token: token[1] });
  return error;
}

export function lintScript(script: string, locale: string): LintIssue[] {
  const t = (key: string, params?: Record<string, unknown>) => translate(locale, key, params);
  const issues: LintIssue[] = [];
  if (script.includes('\r')) issues.push({ level: 'info', line: null, text: t('lint.crlf'), fix: script.replace(/\r/g, '') });
  const lines = script.replace(/\r/g, '').split('\n');
  const rebuild = (index: number, line: string) => lines.map((l, i) => (i === index ? line : l)).join('\n');
  let terminator: string | null = null;
  lines.forEach((line, index) => {
    const n = index + 1;
    if (terminator !== null) {
      if (line.trim() === terminator) terminator = null;
      return;
    }
    const heredoc = HEREDOC.exec(line);
    if (heredoc) terminator = heredoc[2];
    if (line.trim().startsWith('#')) return;
    const danger = dangerRules.find(([re]) => re.test(line));
    if (danger) issues.push({ level: 'warn', line: n, text: t(danger[1]) });
    for (const segment of splitCommands(line)) {
      const lead = segment.text.length - segment.text.replace(/^\s+/, '').length;
      const afterBlanks = segment.text.slice(lead);
      const prefix = PREFIX.exec(afterBlanks)![0];
      const command = afterBlanks.slice(prefix.length).replace(/\s+$/, '');
      if (command === '') continue;
      const at = segment.at + lead + prefix.length;
      const fixed = fixLine(`${command} `, false);
      const corrected = fixed?.line.replace(/ $/, '');
      if (corrected && corrected !== command) {
        const typed = command.split(/ +/);
        const meant = corrected.split(/ +/);
        const k = typed.findIndex((w, i) => w !== meant[i]);
        if (k >= 0 && meant[k] !== undefined) {
          issues.push({
            level: 'info',
            line: n,
            text: t('lint.typo', { typed: typed[k], meant: meant[k] }),
            fix: rebuild(index, line.slice(0, at) + corrected + line.slice(at + command.length)),
          });
        }
      }
      const pkg = PACKAGE.exec(command);
      if (pkg && !YES.test(` ${command}`)) {
        const lineMatch = PACKAGE.exec(line)!;
        const end = lineMatch.index + lineMatch[0].length;
        issues.push({
          level: 'info',
          line: n,
          text: t('lint.asks_yes'),
          fix: rebuild(index, `${line.slice(0, end)} -y${line.slice(end)}`),
        });
      }
      if (/^(?:passwd|read)\b/.test(command)) issues.push({ level: 'info', line: n, text: t('lint.waits_input') });
    }
  });
  return issues;
}
