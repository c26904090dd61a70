// Rows of a folder: their order, their cells and the columns that show them.
import type { EntryKind, FileEntry } from '../api';
import { formatBytes, formatDateTime } from '../i18n';
import type { T } from '../i18n';
import type { FileColumnsSide, FileSort } from '../stores/settings';
import { modeString } from './mode';
import { shownPath } from './paths';

export type { EntryKind, FileEntry };

export type Side = 'local' | 'remote';
export type SortRecord = Pick<FileSort, 'key' | 'desc'>;

const collator = new Intl.Collator(undefined, { numeric: true });

// Folders, then the other non-links, then every link, whatever the direction.
function group(entry: FileEntry): number {
  if (entry.kind === 'symlink') return 2;
  return entry.is_dir ? 0 : 1;
}

export function sortEntries(entries: readonly FileEntry[], sort: SortRecord): FileEntry[] {
  const byKey = (a: FileEntry, b: FileEntry): number => {
    if (sort.key === 'size') return a.size - b.size;
    if (sort.key === 'modified') return (a.modified ?? 0) - (b.modified ?? 0);
    return collator.compare(a.name, b.name);
  };
  return [...entries].sort((a, b) => {
    const g = group(a) - group(b);
    if (g !== 0) return g;
    const k = byKey(a, b);
    if (k !== 0) return sort.desc ? -k : k;
    return collator.compare(a.name, b.name);
  });
}

// A header click: the same column flips, another one starts descending for
// size and modified, ascending for the name.
export function nextSort(current: SortRecord, key: SortRecord['key']): SortRecord {
  if (current.key === key) return { key, desc: !current.desc };
  return { key, desc: key === 'size' || key === 'modified' };
}

export const FILE_COLUMNS = ['size', 'modified', 'type', 'perms'] as const;
export type ColumnId = (typeof FILE_COLUMNS)[number];
export const FILE_COLUMN_WIDTHS: Record<ColumnId, number> = { size: 76, modified: 132, type: 110, perms: 80 };
export const COLUMN_MIN = 48;
export const COLUMN_MAX = 480;
export const NAME_MIN = 110;
// Icon (28) and padding (20 + 8) with the name column's 160 kept when fitting.
const FIT_RESERVED = 216;
const COLUMN_GAP = 8;
export const UNMEASURED_WIDTH = 10_000;

const isColumn = (id: string): id is ColumnId => (FILE_COLUMNS as readonly string[]).includes(id);

export function columnOrder(setting: FileColumnsSide | undefined): ColumnId[] {
  const known = (setting?.order ?? []).filter(isColumn);
  const unique = known.filter((id, i) => known.indexOf(id) === i);
  return [...unique, ...FILE_COLUMNS.filter((id) => !unique.includes(id))];
}

export function columnWidth(setting: FileColumnsSide | undefined, id: ColumnId): number {
  const width = setting?.widths?.[id];
  return typeof width === 'number' && Number.isFinite(width) ? width : FILE_COLUMN_WIDTHS[id];
}

// The setting with the widths the user never set taken from `defaults`.
export function withDefaultWidths(setting: FileColumnsSide, defaults: Partial<Record<ColumnId, number>>): FileColumnsSide {
  const widths = { ...setting.widths };
  for (const id of FILE_COLUMNS) {
    const fallback = defaults[id];
    if (fallback !== undefined && !(typeof widths[id] === 'number' && Number.isFinite(widths[id]))) widths[id] = fallback;
  }
  return { ...setting, widths };
}

// The longest dates a Modified cell shows in `locale`: the 22nd of every
// month, morning and evening (month names and the day part vary in length).
export function longestDates(locale: string): string[] {
  const dates: string[] = [];
  for (let month = 0; month < 12; month += 1) {
    for (const hour of [10, 22]) dates.push(formatDateTime(new Date(2026, month, 22, hour, 38).getTime() / 1000, locale));
  }
  return dates;
}

// The columns that fit a pane of `paneWidth` px; the first that does not fit
// hides every one after it.
export function visibleColumns(setting: FileColumnsSide | undefined, paneWidth: number): ColumnId[] {
  let left = paneWidth - FIT_RESERVED;
  const shown: ColumnId[] = [];
  for (const id of columnOrder(setting)) {
    left -= columnWidth(setting, id) + COLUMN_GAP;
    if (left < 0) break;
    shown.push(id);
  }
  return shown;
}

export function gridTemplate(setting: FileColumnsSide | undefined, visible: ColumnId[]): string {
  return ['20px', `minmax(${NAME_MIN}px, 1fr)`, ...visible.map((id) => `${columnWidth(setting, id)}px`)].join(' ');
}

const clampWidth = (w: number) => Math.min(COLUMN_MAX, Math.max(COLUMN_MIN, w));

// A grip dragged by `delta` px at the left edge of visible column `index`:
// that column gives what the one before it takes. For the first column the
// name column is the neighbour and may shrink only down to its 138 px header.
export function resizeColumns(
  start: Partial<Record<ColumnId, number>>,
  visible: ColumnId[],
  index: number,
  delta: number,
  nameHeaderWidth: number,
): Partial<Record<ColumnId, number>> {
  const id = visible[index];
  const width = start[id] ?? FILE_COLUMN_WIDTHS[id];
  let d = Math.round(delta);
  if (index === 0) {
    const room = Math.max(0, nameHeaderWidth - 138);
    d = Math.max(d, -room);
    const next = clampWidth(width - d);
    return { [id]: next };
  }
  const before = visible[index - 1];
  const beforeWidth = start[before] ?? FILE_COLUMN_WIDTHS[before];
  // Both stay in range: limit the move by whichever reaches its bound first.
  d = Math.min(d, width - COLUMN_MIN, COLUMN_MAX - beforeWidth);
  d = Math.max(d, width - COLUMN_MAX, COLUMN_MIN - beforeWidth);
  return { [id]: width - d, [before]: beforeWidth + d };
}

// A header dropped on another: after the target when it came from before it.
export function reorderColumns(order: ColumnId[], moved: ColumnId, target: ColumnId): ColumnId[] {
  const from = order.indexOf(moved);
  const to = order.indexOf(target);
  if (from < 0 || to < 0 || from === to) return order;
  const rest = order.filter((id) => id !== moved);
  const at = rest.indexOf(target) + (from < to ? 1 : 0);
  rest.splice(at, 0, moved);
  return rest;
}

export interface TypeCell {
  text: string;
  title?: string;
}

export function typeCell(entry: FileEntry, t: T): TypeCell {
  if (entry.kind === 'symlink') {
    return entry.target ? { text: `→ ${shownPath(entry.target)}`, title: shownPath(entry.target) } : { text: '?' };
  }
  if (entry.is_dir) return { text: t('files.type.dir') };
  if (entry.kind === 'other') return { text: t('files.type.other') };
  const dot = entry.name.lastIndexOf('.');
  if (dot > 0 && dot < entry.name.length - 1 && entry.name.length - dot - 1 <= 8) {
    return { text: t('files.type.ext', { ext: shownPath(entry.name.slice(dot + 1).toUpperCase()) }) };
  }
  return { text: t('files.type.file') };
}

export function cellText(entry: FileEntry, id: ColumnId, t: T, locale: string): TypeCell {
  switch (id) {
    case 'size':
      return { text: entry.is_dir ? '' : formatBytes(entry.size, locale) };
    case 'modified':
      return { text: entry.modified ? formatDateTime(entry.modified, locale) : '' };
    case 'type':
      return typeCell(entry, t);
    case 'perms':
      return { text: entry.permissions === null ? '' : modeString(entry.permissions) };
  }
}
