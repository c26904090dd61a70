// Container names read off the screen: the tables of `docker ps` and friends,
// and compose progress lines.
import type { Terminal } from '@xterm/xterm';

export const SCAN_LINES = 3000;
export const NAMES_MAX = 400;

const MANY = new Set(['stop', 'start', 'restart', 'rm', 'kill', 'inspect', 'pause', 'unpause', 'wait', 'stats', 'update']);
const ONE = new Set(['logs', 'exec', 'attach', 'top', 'port', 'rename', 'commit', 'export', 'diff']);
const NAME_RE = /^[A-Za-z0-9][A-Za-z0-9_.-]{0,127}$/;
const WORD_RE = /^[A-Za-z0-9_.-]+$/;
const TABLE_COLUMNS = new Set(['CONTAINER ID', 'IMAGE', 'SERVICE', 'CPU %', 'STATUS']);
const COMPOSE_LINE =
  /^\s*\S\s+Container\s+(\S+)\s+(?:Creat|Start|Running|Recreat|Stopp|Remov|Healthy|Waiting|Restart|Kill|Exited|Error)/;

export function containerArgument(line: string, known: readonly string[]): string | undefined {
  let words = line.split(/ +/);
  if (words[0] === 'sudo') words = words.slice(1);
  if (!['docker', 'podman', 'nerdctl'].includes(words[0] ?? '')) return undefined;
  words = words.slice(1);
  if (words[0] === 'container') words = words.slice(1);
  const verb = words[0] ?? '';
  if (!MANY.has(verb) && !ONE.has(verb)) return undefined;
  if (words.length < 2) return undefined;
  const last = words[words.length - 1];
  if (last.startsWith('-') || (last !== '' && !WORD_RE.test(last))) return undefined;
  if (ONE.has(verb) && words.slice(1, -1).some((w) => known.includes(w))) return undefined;
  return last;
}

interface Table {
  nameStart: number;
  nameEnd: number;
  starts: number[];
  ids: boolean;
}

function columnsOf(line: string): { text: string; at: number }[] {
  const out: { text: string; at: number }[] = [];
  const re = /\S+(?: \S+)*/g;
  for (const m of line.matchAll(re)) out.push({ text: m[0], at: m.index });
  return out;
}

export function parseContainerTables(lines: string[]): string[][] {
  const groups: string[][] = [];
  let table: Table | null = null;
  for (const line of lines) {
    if (/^(?:CONTAINER ID|NAME) {2}/.test(line)) {
      const cols = columnsOf(line);
      const nameIndex = cols.findIndex((c) => c.text === 'NAMES' || c.text === 'NAME');
      if (nameIndex >= 0 && cols.some((c) => TABLE_COLUMNS.has(c.text))) {
        table = {
          nameStart: cols[nameIndex].at,
          nameEnd: cols[nameIndex + 1]?.at ?? Infinity,
          starts: cols.slice(0, 3).map((c) => c.at),
          ids: cols[0].text === 'CONTAINER ID',
        };
        groups.push([]);
        continue;
      }
    }
    if (table && isRow(line, table)) {
      const names = line
        .slice(table.nameStart, table.nameEnd === Infinity ? undefined : table.nameEnd)
        .trim()
        .split(',')
        .map((n) => n.trim())
        .filter((n) => NAME_RE.test(n));
      groups[groups.length - 1].push(...names);
      continue;
    }
    table = null;
    const compose = COMPOSE_LINE.exec(line);
    if (compose && NAME_RE.test(compose[1])) groups.push([compose[1]]);
  }
  return groups.filter((g) => g.length > 0);
}

function isRow(line: string, table: Table): boolean {
  if (table.ids && !/^[0-9a-f]{12} /.test(line)) return false;
  return table.starts.every((at) => line[at] !== undefined && line[at] !== ' ' && (at === 0 || line[at - 1] === ' '));
}

export class ContainerNames {
  private readonly term: Terminal;
  private seen = new Set<string>();

  constructor(term: Terminal) {
    this.term = term;
  }

  read(): void {
    const b = this.term.buffer.active;
    if (b.type !== 'normal') return;
    const cursorRow = b.baseY + b.cursorY;
    const lines: string[] = [];
    for (let y = Math.max(0, cursorRow - SCAN_LINES); y <= cursorRow; y++) {
      const line = b.getLine(y);
      if (!line) continue;
      const text = line.translateToString(true);
      if (line.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
      else lines.push(text);
    }
    this.learn(parseContainerTables(lines.map((l) => l.replace(/\s+$/, ''))));
  }

  learn(groups: string[][]): void {
    for (const group of groups) {
      for (const name of [...group].reverse()) {
        this.seen.delete(name);
        this.seen.add(name);
      }
    }
    while (this.seen.size > NAMES_MAX) this.seen.delete(this.seen.values().next().value!);
  }

  names(): string[] {
    this.read();
    return [...this.seen].reverse();
  }
}
