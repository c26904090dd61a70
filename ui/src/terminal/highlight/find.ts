// Where addresses, links and status words stand in one line of output.
export interface HighlightRules {
  ip: boolean;
  status: boolean;
  urls: boolean;
}
export interface HighlightColors {
  ip: string;
  error: string;
  warning: string;
  success: string;
  url: string;
}
export interface HighlightRange {
  start: number;
  end: number;
  color: string;
}

const URL_RE = /https?:\/\/[^\s"'<>`]+/g;
const URL_TAIL = /[.,;:!?)\]}]+$/;
const OCTET = '(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]\\d|\\d)';
const IPV4_RE = new RegExp(`(?<![\\w.])${OCTET}(?:\\.${OCTET}){3}(?:\\/(?:3[0-2]|[12]?\\d))?(?!\\w|\\.\\d)`, 'g');
const IPV6_RE = /(?<![\w:.])[0-9a-fA-F:]*:[0-9a-fA-F:]*(?:\/(?:12[0-8]|1[01]\d|[1-9]?\d))?(?![\w:])/g;
const ERROR_RE =
  /\b(?:error|errors|failed|failure|fatal|denied|refused|critical|panic|exception|traceback|segfault|unreachable)\b/gi;
const WARNING_RE = /\b(?:warn|warning|warnings|deprecated)\b/gi;
const SUCCESS_RE = /\b(?:success|successful|successfully|succeeded|passed)\b|active \(running\)/gi;

export function validIpv6(candidate: string): boolean {
  const address = candidate.split('/')[0];
  const doubles = address.split('::').length - 1;
  if (doubles > 1) return false;
  const groups = address.split(':').filter((g) => g !== '');
  if (groups.length === 0) return false;
  if (!groups.every((g) => /^[0-9a-fA-F]{1,4}$/.test(g))) return false;
  return doubles === 1 ? groups.length <= 7 : groups.length === 8;
}

export function findHighlights(text: string, rules: HighlightRules, colors: HighlightColors): HighlightRange[] {
  const taken: HighlightRange[] = [];
  const add = (start: number, end: number, color: string) => {
    if (end <= start) return;
    if (taken.some((r) => start < r.end && r.start < end)) return;
    taken.push({ start, end, color });
  };
  const each = (re: RegExp, color: string, accept?: (match: string) => string | null) => {
    re.lastIndex = 0;
    for (const m of text.matchAll(re)) {
      const value = accept ? accept(m[0]) : m[0];
      if (value === null) continue;
      add(m.index, m.index + value.length, color);
    }
  };
  if (rules.urls) each(URL_RE, colors.url, (m) => m.replace(URL_TAIL, ''));
  if (rules.ip) {
    each(IPV4_RE, colors.ip);
    each(IPV6_RE, colors.ip, (m) => (validIpv6(m) ? m : null));
  }
  if (rules.status) {
    each(ERROR_RE, colors.error);
    each(WARNING_RE, colors.warning);
    each(SUCCESS_RE, colors.success);
  }
  return taken.sort((a, b) => a.start - b.start);
}
