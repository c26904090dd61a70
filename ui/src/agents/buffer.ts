// Reading a terminal widget's active buffer (the normal or the alternate
// screen) as the logical lines an agent gets.
export interface BufferLineLike {
  readonly isWrapped: boolean;
  translateToString(trimRight?: boolean, startColumn?: number, endColumn?: number): string;
}
export interface BufferLike {
  readonly type: 'normal' | 'alternate';
  readonly length: number;
  readonly baseY: number;
  readonly cursorX: number;
  readonly cursorY: number;
  getLine(y: number): BufferLineLike | undefined;
}
export interface MarkerLike {
  readonly line: number;
  readonly isDisposed: boolean;
  dispose(): void;
}
export interface TerminalLike {
  readonly rows: number;
  readonly buffer: { readonly active: BufferLike };
  registerMarker(cursorYOffset?: number): MarkerLike | undefined;
}

export const OUTPUT_LIMIT = 40_000;

export function onAlternateScreen(term: TerminalLike): boolean {
  return term.buffer.active.type === 'alternate';
}

// Rows from `first` to the end as logical lines: wrapped rows join the one
// before, trailing blank lines go.
export function bufferLines(term: TerminalLike, first: number): string[] {
  const buffer = term.buffer.active;
  const lines: string[] = [];
  for (let y = Math.max(0, first); y < buffer.length; y++) {
    const row = buffer.getLine(y);
    if (!row) continue;
    const text = row.translateToString(true).replace(/\s+$/u, '');
    if (row.isWrapped && lines.length > 0) lines[lines.length - 1] += text;
    else lines.push(text);
  }
  while (lines.length > 0 && lines[lines.length - 1].trim() === '') lines.pop();
  return lines;
}

export function lastLines(term: TerminalLike, n: number): string {
  const first = term.buffer.active.length - term.rows - 2 * n;
  return bufferLines(term, first).slice(-n).join('\n');
}

// The cursor's row up to the cursor, trailing blanks removed.
export function cursorLineText(term: TerminalLike): string {
  const buffer = term.buffer.active;
  const row = buffer.getLine(buffer.baseY + buffer.cursorY);
  return row ? row.translateToString(false, 0, buffer.cursorX).replace(/\s+$/u, '') : '';
}

export function cutOutput(text: string): string {
  if (text.length <= OUTPUT_LIMIT) return text;
  return `[…${text.length - OUTPUT_LIMIT} earlier characters cut…]\n${text.slice(-OUTPUT_LIMIT)}`;
}
