// The state of one pane and the pure moves on it: loads, clicks and keys.
import type { FileEntry } from './entries';
import { isRootPath, PARENT_ROW, shownPath } from './paths';

export interface PaneState {
  dir: string | null;
  draft: string;
  // The path bar holds what the user is typing: a load leaves it alone.
  typing: boolean;
  entries: FileEntry[];
  loading: boolean;
  error: string | null;
  selected: Set<string>;
  cursor: string | null;
  anchor: string | null;
}

export const initialPaneState = (): PaneState => ({
  dir: null,
  draft: '',
  typing: false,
  entries: [],
  loading: false,
  error: null,
  selected: new Set(),
  cursor: null,
  anchor: null,
});

// The cursor after a load: the asked-for row, else the row it was on, else
// the first row, else "..", and nothing at a root.
export function cursorAfterLoad(
  dir: string,
  entries: FileEntry[],
  focus: string | null | undefined,
  previous: string | null,
): string | null {
  const has = (path: string | null | undefined) => !!path && entries.some((e) => e.path === path);
  if (has(focus)) return focus!;
  if (has(previous)) return previous;
  if (entries.length > 0) return entries[0].path;
  return isRootPath(dir) ? null : PARENT_ROW;
}

export function loaded(state: PaneState, dir: string, entries: FileEntry[], focus?: string | null): PaneState {
  return {
    ...state,
    dir,
    draft: state.typing ? state.draft : shownPath(dir),
    entries,
    loading: false,
    error: null,
    selected: new Set(),
    anchor: null,
    cursor: cursorAfterLoad(dir, entries, focus, state.cursor),
  };
}

// The row the cursor goes to once `removed` are gone: the one that takes their
// place (the first row after them), else the last row before them; so the
// next F8 asks about a neighbour, never about the first row of the folder.
export function cursorAfterRemove(state: PaneState, removed: readonly FileEntry[]): string | undefined {
  const gone = new Set(removed.map((e) => e.path));
  const kept = state.entries.map((e) => !gone.has(e.path));
  const last = kept.lastIndexOf(false);
  if (last < 0) return undefined;
  const after = kept.indexOf(true, last + 1);
  const at = after >= 0 ? after : kept.lastIndexOf(true, last);
  return at >= 0 ? state.entries[at].path : undefined;
}

export function paneTargets(state: PaneState): FileEntry[] {
  if (state.selected.size > 0) return state.entries.filter((e) => state.selected.has(e.path));
  const row = state.entries.find((e) => e.path === state.cursor);
  return row ? [row] : [];
}

export const canGoUp = (state: PaneState) => state.dir !== null && !isRootPath(state.dir);

export interface ClickMods {
  ctrl: boolean;
  shift: boolean;
}

export function clickRow(state: PaneState, path: string, mods: ClickMods): PaneState {
  if (mods.shift && state.anchor !== null) {
    const paths = state.entries.map((e) => e.path);
    const a = paths.indexOf(state.anchor);
    const b = paths.indexOf(path);
    if (a >= 0 && b >= 0) {
      const [from, to] = a < b ? [a, b] : [b, a];
      return { ...state, selected: new Set(paths.slice(from, to + 1)), cursor: path };
    }
  }
  if (mods.ctrl) {
    const selected = new Set(state.selected);
    if (selected.has(path)) selected.delete(path);
    else selected.add(path);
    return { ...state, selected, cursor: path, anchor: path };
  }
  return { ...state, selected: new Set(), cursor: path, anchor: path };
}

export type PaneKeyResult =
  { kind: 'state'; state: PaneState } | { kind: 'up' } | { kind: 'open'; entry: FileEntry } | { kind: 'none' };

// Cursor keys, Space and Ctrl+A on one pane. `parentShown` says whether the
// ".." row is drawn.
export function movePaneCursor(state: PaneState, key: string, shift: boolean, parentShown: boolean): PaneState | null {
  const rows = state.entries.map((e) => e.path);
  const rowsWithParent = parentShown ? [PARENT_ROW, ...rows] : rows;
  if (rowsWithParent.length === 0) return null;
  const at = state.cursor === null ? -1 : rowsWithParent.indexOf(state.cursor);
  const toggled = (path: string | null) => {
    if (path === null || path === PARENT_ROW) return state.selected;
    const selected = new Set(state.selected);
    if (selected.has(path)) selected.delete(path);
    else selected.add(path);
    return selected;
  };
  const moveTo = (index: number, selected = state.selected): PaneState => {
    const cursor = rowsWithParent[index];
    return { ...state, selected, cursor, anchor: cursor === PARENT_ROW ? null : cursor };
  };
  const last = rowsWithParent.length - 1;
  switch (key) {
    case 'ArrowDown': {
      const selected = shift ? toggled(state.cursor) : state.selected;
      return moveTo(Math.min(last, at + 1), selected);
    }
    case 'ArrowUp': {
      const selected = shift ? toggled(state.cursor) : state.selected;
      return moveTo(Math.max(0, at - 1), selected);
    }
    case 'Home':
      return moveTo(0);
    case 'End':
      return moveTo(last);
    case ' ': {
      if (state.cursor === null || at < 0) return moveTo(0);
      const selected = toggled(state.cursor);
      return moveTo(Math.min(last, at + 1), selected);
    }
    case 'a':
      return { ...state, selected: new Set(rows) };
    default:
      return null;
  }
}
