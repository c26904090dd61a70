// Loads folders into one pane; only the latest started load may change it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { toAppError } from '../api';
import { sortEntries, type SortRecord } from './entries';
import { errorWithDetail } from './mode';
import type { PaneOps } from './pane_ops';
import { initialPaneState, loaded, type PaneState } from './pane_state';

export interface PaneHandle {
  state: PaneState;
  setState: React.Dispatch<React.SetStateAction<PaneState>>;
  show(path: string, focus?: string | null): Promise<boolean>;
  // How many loads were started so far: a start that tries folders in turn
  // stops once a load not its own (the user's) has begun.
  loads(): number;
  // Lists the pane's folder again; while a load is under way, that load's
  // folder, since its answer may be older than the change being shown.
  reload(focus?: string): void;
}

// The loader without React, so its ordering rules are testable on their own.
export function paneLoader(
  get: () => { ops: PaneOps | null; sort: SortRecord },
  update: (change: (s: PaneState) => PaneState) => void,
  onDir: (dir: string) => void,
) {
  let latest = 0;
  let underWay: string | null = null;
  async function show(path: string, focus?: string | null): Promise<boolean> {
    const { ops, sort } = get();
    if (!ops) return false;
    const load = ++latest;
    underWay = path;
    update((s) => ({ ...s, loading: true }));
    try {
      const dir = await ops.resolve(path);
      const rows = sortEntries(await ops.list(dir), get().sort ?? sort);
      if (load !== latest) return false;
      update((s) => loaded(s, dir, rows, focus));
      onDir(dir);
      return true;
    } catch (thrown) {
      if (load === latest) update((s) => ({ ...s, loading: false, error: errorWithDetail(toAppError(thrown)) }));
      return false;
    } finally {
      if (load === latest) underWay = null;
    }
  }
  // A change that lands while a load is under way (an upload finished as the
  // pane opened) would be lost with that load's older answer: list again.
  const reload = (shown: string | null, focus?: string) => {
    const path = underWay ?? shown;
    if (path) void show(path, focus);
  };
  return Object.assign(show, { loads: () => latest, reload });
}

export function usePaneState(ops: PaneOps | null, onDir: (dir: string) => void, sort: SortRecord): PaneHandle {
  const [state, setState] = useState<PaneState>(initialPaneState);
  const current = useRef({ ops, sort, onDir });
  current.current = { ops, sort, onDir };
  const loader = useRef<ReturnType<typeof paneLoader> | null>(null);
  loader.current ??= paneLoader(
    () => current.current,
    (change) => setState(change),
    (dir) => current.current.onDir(dir),
  );
  const show = useCallback((path: string, focus?: string | null) => loader.current!(path, focus), []);
  const loads = useCallback(() => loader.current!.loads(), []);
  const shownDir = useRef(state.dir);
  shownDir.current = state.dir;
  const reload = useCallback((focus?: string) => loader.current!.reload(shownDir.current, focus), []);

  // A new sort order re-sorts the rows held, without a reload.
  const sortKey = `${sort.key}:${sort.desc}`;
  const firstSort = useRef(sortKey);
  useEffect(() => {
    if (firstSort.current === sortKey) return;
    firstSort.current = sortKey;
    setState((s) => ({ ...s, entries: sortEntries(s.entries, current.current.sort) }));
  }, [sortKey]);

  return { state, setState, show, loads, reload };
}
