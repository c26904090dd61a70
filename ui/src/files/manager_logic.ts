// What the file manager's keys, menu and function-key bar do, as plain rules
// over the active pane.
import type { FileEntry, Side } from './entries';
import { PARENT_ROW } from './paths';
import { canGoUp, movePaneCursor, paneTargets, type PaneState } from './pane_state';

export const EDITOR_MAX_BYTES = 2_097_152;

export type PaneAction = 'rename' | 'edit' | 'copy' | 'newFolder' | 'delete';

export interface PaneContext {
  side: Side;
  state: PaneState;
  // The remote side's live session; the local side is usable without one.
  connected: boolean;
  otherDir: string | null;
}

export const usableSide = (c: PaneContext) => c.side === 'local' || c.connected;

export function actionsEnabled(c: PaneContext): Record<PaneAction, boolean> {
  const usable = usableSide(c);
  const targets = paneTargets(c.state);
  const single = targets.length === 1 ? targets[0] : null;
  return {
    rename: usable && single !== null,
    edit: c.side === 'remote' && c.connected && single !== null && !single.is_dir,
    copy: usable && c.connected && targets.length > 0 && c.otherDir !== null,
    newFolder: usable && c.state.dir !== null,
    delete: usable && targets.length > 0,
  };
}

export type KeyOutcome =
  | { kind: 'switch' }
  | { kind: 'state'; state: PaneState }
  | { kind: 'up' }
  | { kind: 'open'; entry: FileEntry }
  | { kind: 'action'; action: PaneAction }
  | { kind: 'terminal' }
  | { kind: 'nothing' }
  | { kind: 'ignored' };

export interface KeyPress {
  key: string;
  ctrl: boolean;
  shift: boolean;
}

const FUNCTION_KEYS: Record<string, PaneAction> = {
  F2: 'rename',
  F4: 'edit',
  F5: 'copy',
  F7: 'newFolder',
  F8: 'delete',
  Delete: 'delete',
};

// One key on the active pane. A key that does nothing here is `ignored` and
// goes on; every other one is kept from going further.
export function managerKey(press: KeyPress, c: PaneContext, parentShown: boolean): KeyOutcome {
  const { key, ctrl, shift } = press;
  const usable = usableSide(c);
  const enabled = actionsEnabled(c);
  const state = c.state;
  if (key === 'Tab') return { kind: 'switch' };
  if (key === 'Escape') {
    if (state.selected.size > 0) return { kind: 'state', state: { ...state, selected: new Set() } };
    return { kind: 'terminal' };
  }
  if (FUNCTION_KEYS[key] && !ctrl) {
    const action = FUNCTION_KEYS[key];
    // A disabled one is still kept from the page (F5 would reload it).
    return enabled[action] ? { kind: 'action', action } : { kind: 'nothing' };
  }
  const table = ['Backspace', 'Enter', 'ArrowDown', 'ArrowUp', 'Home', 'End', ' '];
  if (!usable) return table.includes(key) || (ctrl && key.toLowerCase() === 'a') ? { kind: 'nothing' } : { kind: 'ignored' };
  if (key === 'Backspace') {
    if (ctrl) return enabled.delete ? { kind: 'action', action: 'delete' } : { kind: 'nothing' };
    return canGoUp(state) ? { kind: 'up' } : { kind: 'nothing' };
  }
  if (key === 'Enter') {
    if (state.cursor === PARENT_ROW) return canGoUp(state) ? { kind: 'up' } : { kind: 'ignored' };
    const entry = state.entries.find((e) => e.path === state.cursor);
    return entry ? { kind: 'open', entry } : { kind: 'ignored' };
  }
  if (ctrl && key.toLowerCase() === 'a') {
    const next = movePaneCursor(state, 'a', false, parentShown);
    return next ? { kind: 'state', state: next } : { kind: 'ignored' };
  }
  if (ctrl) return { kind: 'ignored' };
  if (['ArrowDown', 'ArrowUp', 'Home', 'End', ' '].includes(key)) {
    const next = movePaneCursor(state, key, shift, parentShown);
    return next ? { kind: 'state', state: next } : { kind: 'ignored' };
  }
  return { kind: 'ignored' };
}

export type MenuId =
  'open' | 'edit' | 'open_with' | 'copy' | 'copy_path' | 'rename' | 'permissions' | 'delete' | 'new_folder' | 'refresh';

export interface MenuItem {
  id: MenuId;
  label: string;
  separatorBefore?: boolean;
  danger?: boolean;
}

// The context menu for `targets` (empty when no real row was clicked).
export function menuItems(c: PaneContext, clicked: FileEntry | null, targets: FileEntry[]): MenuItem[] {
  const usable = usableSide(c);
  const items: MenuItem[] = [];
  const single = targets.length === 1 ? targets[0] : null;
  const local = c.side === 'local';
  if (clicked) {
    if (single && single.is_dir) items.push({ id: 'open', label: 'files.open' });
    else if (single && single.kind !== 'other') {
      items.push(local ? { id: 'open', label: 'files.open' } : { id: 'edit', label: 'files.edit' });
      if (usable) items.push({ id: 'open_with', label: 'files.open_with' });
    }
    if (c.connected && c.otherDir !== null) {
      items.push({ id: 'copy', label: local ? 'files.copy_to_server' : 'files.copy_to_mac' });
    }
    if (single) {
      items.push({ id: 'copy_path', label: 'files.copy_path' });
      items.push({ id: 'rename', label: 'common.rename', separatorBefore: true });
    }
    if (usable) items.push({ id: 'permissions', label: 'files.permissions', separatorBefore: targets.length !== 1 });
    items.push({ id: 'delete', label: local ? 'files.trash' : 'common.delete', danger: true });
  }
  if (usable && c.state.dir !== null) {
    items.push({ id: 'new_folder', label: 'files.new_folder', separatorBefore: items.length > 0 });
    items.push({ id: 'refresh', label: 'files.refresh' });
  }
  return items;
}

export interface RemoteStart {
  firstRun: boolean;
  dropDir: string | null;
  follow: boolean;
  terminalDir(): Promise<string | null>;
  paneDir: string | null;
  filesDir: string | null;
  show(path: string): Promise<boolean>;
  // Loads the pane has started so far (see PaneHandle.loads).
  loads(): number;
  // False once a newer start has begun; this one then stops trying.
  current(): boolean;
}

// Where the remote pane opens: a pending drop's folder and the terminal's
// folder on the first run only, then the pane's last folder, then ".". A
// folder the user opens meanwhile is left shown.
export async function startRemotePane(s: RemoteStart): Promise<void> {
  const candidates: (() => Promise<string | null>)[] = [];
  if (s.firstRun) candidates.push(async () => s.dropDir);
  if (s.firstRun && s.follow) candidates.push(() => s.terminalDir().catch(() => null));
  candidates.push(async () => s.paneDir ?? s.filesDir);
  let own = s.loads();
  const mine = () => s.current() && s.loads() === own;
  const tryShow = async (path: string) => {
    const shown = s.show(path);
    own += 1;
    return shown;
  };
  for (const candidate of candidates) {
    if (!mine()) return;
    const path = await candidate();
    if (!mine()) return;
    if (path && (await tryShow(path))) return;
  }
  if (mine()) await tryShow('.');
}
