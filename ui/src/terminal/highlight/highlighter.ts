// Colours addresses, links and status words in the rows the widget renders,
// as decorations on buffer lines: the output itself is never changed.
import type { IDecoration, IMarker, Terminal } from '@xterm/xterm';
import { findHighlights, type HighlightColors, type HighlightRules } from './find';

export type { HighlightColors, HighlightRules } from './find';

interface DecoratedLine {
  marker: IMarker;
  text: string;
  decorations: IDecoration[];
}

// A row's text with, per text unit, the column and width of its cell.
export function rowText(
  line: { getCell(x: number): { getWidth(): number; getChars(): string } | undefined },
  cols: number,
): { text: string; columns: number[]; widths: number[] } {
  let text = '';
  const columns: number[] = [];
  const widths: number[] = [];
  for (let x = 0; x < cols; x++) {
    const cell = line.getCell(x);
    if (!cell) break;
    const width = cell.getWidth();
    if (width === 0) continue;
    const chars = cell.getChars() || ' ';
    for (let i = 0; i < chars.length; i++) {
      columns.push(x);
      widths.push(width);
    }
    text += chars;
  }
  return { text, columns, widths };
}

export class OutputHighlighter {
  private readonly term: Terminal;
  private rules: HighlightRules = { ip: false, status: false, urls: false };
  private colors: HighlightColors | null = null;
  private lines: DecoratedLine[] = [];
  private listener: { dispose(): void } | null;

  constructor(term: Terminal) {
    this.term = term;
    this.listener = term.onRender(({ start, end }) => this.scan(start, end));
  }

  configure(rules: HighlightRules, colors: HighlightColors): void {
    const same =
      this.colors !== null &&
      (Object.keys(rules) as (keyof HighlightRules)[]).every((k) => rules[k] === this.rules[k]) &&
      (Object.keys(colors) as (keyof HighlightColors)[]).every((k) => colors[k] === this.colors![k]);
    if (same) return;
    this.rules = { ...rules };
    this.colors = { ...colors };
    this.clearAll();
    this.scan(0, this.term.rows - 1);
  }

  private clearAll(): void {
    for (const line of this.lines) this.drop(line);
    this.lines = [];
  }

  private drop(line: DecoratedLine): void {
    for (const d of line.decorations) d.dispose();
    line.marker.dispose();
  }

  scan(first: number, last: number): void {
    const buffer = this.term.buffer.active;
    const anyRule = this.rules.ip || this.rules.status || this.rules.urls;
    if (!anyRule || !this.colors || buffer.type !== 'normal') {
      this.clearAll();
      return;
    }
    const byLine = new Map<number, DecoratedLine>();
    this.lines = this.lines.filter((l) => {
      if (l.marker.isDisposed || l.marker.line < 0) {
        for (const d of l.decorations) d.dispose();
        return false;
      }
      byLine.set(l.marker.line, l);
      return true;
    });
    const cursorAbs = buffer.baseY + buffer.cursorY;
    for (let row = Math.max(0, first); row <= last; row++) {
      const y = buffer.viewportY + row;
      const line = buffer.getLine(y);
      if (!line) continue;
      // The row's plain text first: it is cheap, and most rows of a flood have
      // nothing to colour. Only a row with something to colour is read cell by
      // cell for the columns its ranges stand in.
      const plain = line.translateToString(true);
      const old = byLine.get(y);
      if (old && old.text === plain) continue;
      if (old) {
        this.drop(old);
        this.lines = this.lines.filter((l) => l !== old);
      }
      if (plain.trim() === '' || findHighlights(plain, this.rules, this.colors).length === 0) continue;
      const { text, columns, widths } = rowText(line, this.term.cols);
      const ranges = findHighlights(text, this.rules, this.colors);
      if (ranges.length === 0) continue;
      const marker = this.term.registerMarker(y - cursorAbs);
      if (!marker) continue;
      const decorations: IDecoration[] = [];
      for (const r of ranges) {
        const x = columns[r.start];
        const lastUnit = r.end - 1;
        const width = columns[lastUnit] + widths[lastUnit] - x;
        const d = this.term.registerDecoration({ marker, x, width, foregroundColor: r.color });
        if (d) decorations.push(d);
      }
      this.lines.push({ marker, text: plain, decorations });
    }
    const top = buffer.viewportY - this.term.rows;
    const bottom = buffer.viewportY + 3 * this.term.rows;
    this.lines = this.lines.filter((l) => {
      if (l.marker.line >= top && l.marker.line <= bottom) return true;
      this.drop(l);
      return false;
    });
  }

  dispose(): void {
    this.listener?.dispose();
    this.listener = null;
    this.clearAll();
  }
}
