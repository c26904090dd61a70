// Matching a typed line against the catalogue: whole commands, subcommands,
// and did-you-mean corrections of mistyped words. Pure functions only.
import { commandCatalogue, type CatalogueEntry } from './commands';
import { subcommandTables, type SubcommandEntry } from './subcommands';
import { commandWords, subcommandWords } from './words';

export { commandCatalogue, type CatalogueEntry } from './commands';
export { subcommandTables, type SubcommandEntry } from './subcommands';

// Which words may follow each prefix ("" for the first word).
export const nextWords: Map<string, Set<string>> = (() => {
  const map = new Map<string, Set<string>>();
  const add = (prefix: string, word: string) => {
    let set = map.get(prefix);
    if (!set) map.set(prefix, (set = new Set()));
    set.add(word);
  };
  for (const entry of commandCatalogue) {
    const words = entry.command.trim().split(/ +/);
    for (let i = 0; i < words.length; i++) {
      if (words[i] === '|' || words[i] === '&&' || words[i] === ';') break;
      add(words.slice(0, i).join(' '), words[i]);
    }
  }
  for (const word of commandWords) add('', word);
  for (const [prefix, words] of Object.entries(subcommandWords)) for (const w of words) add(prefix, w);
  for (const [prefix, rows] of Object.entries(subcommandTables)) for (const r of rows) add(prefix, r.name);
  return map;
})();

export function editDistance(a: string, b: string): number {
  const d: number[][] = Array.from({ length: a.length + 1 }, (_, i) => [i, ...new Array<number>(b.length).fill(0)]);
  for (let j = 0; j <= b.length; j++) d[0][j] = j;
  for (let i = 1; i <= a.length; i++) {
    for (let j = 1; j <= b.length; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) {
        d[i][j] = Math.min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.length][b.length];
}

const WORD_SHAPE = /^-?[A-Za-z][A-Za-z0-9_.-]*$/;
const CANDIDATE_SHAPE = /^[a-z][a-z0-9_.-]+$/;

export function closestWord(word: string, candidates: Iterable<string>, prefixMode: boolean): string | undefined {
  if (!WORD_SHAPE.test(word) || word.replace(/^-/, '').length < 2) return undefined;
  const w = word.toLowerCase();
  const allowed = w.length >= 7 ? 2 : 1;
  let best: string | undefined;
  let bestDistance = Infinity;
  let tie = false;
  for (const candidate of candidates) {
    if (!CANDIDATE_SHAPE.test(candidate)) continue;
    if (w.length === 2 && candidate !== w[1] + w[0]) continue;
    let distance = editDistance(w, candidate);
    if (prefixMode && w.length >= 4 && candidate.length > w.length) {
      distance = Math.min(distance, editDistance(w, candidate.slice(0, w.length)));
    }
    if (distance < bestDistance) {
      best = candidate;
      bestDistance = distance;
      tie = false;
    } else if (distance === bestDistance && candidate !== best) {
      tie = true;
    }
  }
  return best !== undefined && bestDistance <= allowed && !tie ? best : undefined;
}

export function splitSudo(line: string): [string, string] {
  const m = /^sudo +/.exec(line);
  return m ? [m[0], line.slice(m[0].length)] : ['', line];
}

export interface CatalogueMatch {
  entry: CatalogueEntry;
  label: string;
}

export function catalogueMatches(line: string, limit: number): CatalogueMatch[] {
  const [sudo, rest] = splitSudo(line);
  if (rest.replace(/\s/g, '').length < 2) return [];
  const out: CatalogueMatch[] = [];
  for (const entry of commandCatalogue) {
    if (out.length >= limit) break;
    if (entry.command.length > rest.length && entry.command.startsWith(rest)) out.push({ entry, label: sudo + entry.command });
  }
  return out;
}

export function subcommandMatches(line: string): { typed: string; found: SubcommandEntry[] } | undefined {
  const words = line.replace(/^sudo +/, '').split(/ +/);
  const typed = words.pop() ?? '';
  const prefix = words.join(' ');
  const rows = subcommandTables[prefix];
  if (!rows) return undefined;
  return { typed, found: rows.filter((r) => r.name.startsWith(typed) && r.name !== typed) };
}

export interface LineFix {
  line: string;
  completions: CatalogueMatch[];
}

export function fixLine(line: string, historyHadAnswers: boolean): LineFix | undefined {
  const [sudo, rest] = splitSudo(line);
  const endsBlank = /\s$/.test(rest);
  const cleaned = rest.split(/ +/).filter((w) => w !== '');
  if (cleaned.length === 0) return undefined;
  const openIndex = endsBlank ? -1 : cleaned.length - 1;
  const walked: string[] = [];
  let changed = false;
  for (let i = 0; i < cleaned.length; i++) {
    const set = nextWords.get(walked.join(' '));
    if (!set) break;
    const word = cleaned[i];
    const isOpen = i === openIndex;
    if (set.has(word) || (isOpen && [...set].some((s) => s.startsWith(word)))) {
      walked.push(word);
      continue;
    }
    if (i === 0 && historyHadAnswers) return undefined;
    const answer = closestWord(word, set, isOpen);
    if (answer === undefined) {
      if (i === 0) return undefined;
      break;
    }
    walked.push(answer);
    changed = true;
  }
  if (!changed) return undefined;
  const corrected = [...walked, ...cleaned.slice(walked.length)].join(' ');
  const completions: CatalogueMatch[] = [];
  if (walked.length === cleaned.length) {
    for (const entry of commandCatalogue) {
      if (completions.length >= 2) break;
      if (entry.command.startsWith(corrected) && entry.command.trim() !== corrected) {
        completions.push({ entry, label: sudo + entry.command });
      }
    }
  }
  return { line: sudo + corrected + (endsBlank ? ' ' : ''), completions };
}

export function looksLikeCommand(line: string): boolean {
  if (/[\u0400-\u04FF]/.test(line)) return false;
  const [, rest] = splitSudo(line.trim());
  const words = rest.split(/ +/).filter((w) => w !== '');
  const first = words[0] ?? '';
  if (nextWords.get('')!.has(first) || /^[.~/$]/.test(first)) return true;
  if (words.some((w) => /^--?[A-Za-z]/.test(w))) return true;
  return /[|<>;&$=]/.test(rest);
}
