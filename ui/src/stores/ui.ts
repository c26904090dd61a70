import { create } from 'zustand';
import type { AppError, CloseReason, LogEntry, Prompt, SessionStage } from '../api';
import type { HostPanel } from './hosts';

export type HomeViewId = 'hosts' | 'keychain' | 'snippets' | 'forwards' | 'known_hosts' | 'cloud' | 'settings';
export type TabStatus = 'connecting' | 'connected' | 'closed';

export interface RunGroup {
  id: string;
  title: string;
}

export interface TabState {
  id: string;
  hostId: string;
  title: string;
  status: TabStatus;
  stage: SessionStage | null;
  prompt: { id: number; prompt: Prompt } | null;
  closed: { reason: CloseReason; exit_status: number | null; error: AppError | null; at: number } | null;
  log: { at: number; entry: LogEntry }[];
  everConnected: boolean;
  reconnect: { attempt: number; at: number; network: boolean } | null;
  gaveUp: number | null;
  searchOpen: boolean;
  side: 'snippets' | null;
  files: boolean;
  filesDir: string | null;
  filesDrop?: { paths: string[]; dir: string | null } | null;
  editor: { path: string; name: string } | null;
  editorDirty: boolean;
  editorClosing: 'tab' | 'editor' | null;
  group: RunGroup | null;
  runState: 'running' | 'done' | null;
  authLink?: string | null;
  checking?: boolean;
}

export interface GuestTabState {
  id: string;
  room: string;
  title: string;
  hostName: string;
  me: number;
  control: number;
  state: 'joining' | 'live' | 'ended';
  ended: string | null;
  asked: boolean;
  direct: boolean;
  // Still joining and nothing readable came from the host for a while.
  unanswered?: boolean;
}

export type ToastKind = 'info' | 'success' | 'error';
export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  detail?: string;
}

export const TOAST_ERROR_MS = 7000;
export const TOAST_OTHER_MS = 2600;

export interface UiState {
  view: HomeViewId;
  active: string;
  groupFocus: Record<string, string>;
  tabs: TabState[];
  newTab: boolean;
  guests: GuestTabState[];
  toasts: Toast[];
  hostPanel: HostPanel | null;

  setView(view: HomeViewId): void;
  goHome(view?: HomeViewId): void;
  activate(id: string): void;
  cycle(step: 1 | -1): void;
  openNewTab(): void;
  closeNewTab(): void;
  addTab(tab: TabState): void;
  patchTab(id: string, fields: Partial<TabState>): void;
  removeTab(id: string): void;
  moveTab(from: string, to: string, after: boolean): void;
  addGuest(guest: GuestTabState): void;
  patchGuest(id: string, fields: Partial<GuestTabState>): void;
  removeGuest(id: string): void;
  setHostPanel(panel: HostPanel | null): void;
  toast(kind: ToastKind, text: string, detail?: string): void;
  dismissToast(id: number): void;
}

// The navigation ring of `cycle`: home, the tabs, the guests, then the new-tab
// page when it is open.
function ring(s: Pick<UiState, 'tabs' | 'guests' | 'newTab'>): string[] {
  return ['home', ...s.tabs.map((t) => t.id), ...s.guests.map((g) => g.id), ...(s.newTab ? ['new'] : [])];
}

// Who takes over when the active tab `removed` (at `index` of the old list) goes.
function successor(removed: TabState, index: number, rest: TabState[], newTab: boolean): string {
  const sameGroup = removed.group && rest.find((t) => t.group?.id === removed.group!.id);
  if (sameGroup) return sameGroup.id;
  if (index < rest.length) return rest[index].id;
  if (index > 0) return rest[index - 1].id;
  return newTab ? 'new' : 'home';
}

const blockKey = (tab: TabState) => (tab.group ? `group:${tab.group.id}` : `tab:${tab.id}`);

// The tab bar as blocks: a run group's tabs move together, placed where the
// group's first tab stands.
export function moveTabs(tabs: TabState[], from: string, to: string, after: boolean): TabState[] {
  const source = tabs.find((t) => t.id === from);
  const target = tabs.find((t) => t.id === to);
  if (!source || !target) return tabs;
  const sourceKey = blockKey(source);
  const targetKey = blockKey(target);
  if (sourceKey === targetKey) return tabs;
  const blocks = new Map<string, TabState[]>();
  for (const tab of tabs) {
    const key = blockKey(tab);
    const block = blocks.get(key);
    if (block) block.push(tab);
    else blocks.set(key, [tab]);
  }
  const order = [...blocks.keys()].filter((k) => k !== sourceKey);
  const at = order.indexOf(targetKey) + (after ? 1 : 0);
  order.splice(at, 0, sourceKey);
  return order.flatMap((k) => blocks.get(k)!);
}

export const useUi = create<UiState>()((set, get) => {
  let nextToastId = 1;
  return {
    view: 'hosts',
    active: 'home',
    groupFocus: {},
    tabs: [],
    newTab: false,
    guests: [],
    toasts: [],
    hostPanel: null,

    setView: (view) => set({ view }),
    goHome: (view) => set(view === undefined ? { active: 'home' } : { active: 'home', view }),
    activate: (id) =>
      set((s) => {
        const group = s.tabs.find((t) => t.id === id)?.group;
        return group ? { active: id, groupFocus: { ...s.groupFocus, [group.id]: id } } : { active: id };
      }),
    cycle: (step) => {
      const s = get();
      const items = ring(s);
      const at = items.indexOf(s.active);
      const next = (((at + step) % items.length) + items.length) % items.length;
      get().activate(items[next]);
    },
    openNewTab: () => set({ newTab: true, active: 'new' }),
    closeNewTab: () =>
      set((s) => ({
        newTab: false,
        active: s.active === 'new' ? (s.tabs.at(-1)?.id ?? 'home') : s.active,
      })),
    addTab: (tab) => {
      set((s) => ({ tabs: [...s.tabs, tab] }));
      get().activate(tab.id);
    },
    patchTab: (id, fields) =>
      set((s) => {
        if (!s.tabs.some((t) => t.id === id)) return s;
        return { tabs: s.tabs.map((t) => (t.id === id ? { ...t, ...fields } : t)) };
      }),
    removeTab: (id) =>
      set((s) => {
        const index = s.tabs.findIndex((t) => t.id === id);
        if (index < 0) return s;
        const rest = s.tabs.filter((t) => t.id !== id);
        const active = s.active === id ? successor(s.tabs[index], index, rest, s.newTab) : s.active;
        return { tabs: rest, active };
      }),
    moveTab: (from, to, after) =>
      set((s) => {
        const tabs = moveTabs(s.tabs, from, to, after);
        return tabs === s.tabs ? s : { tabs };
      }),
    addGuest: (guest) => set((s) => ({ guests: [...s.guests, guest], active: guest.id })),
    patchGuest: (id, fields) =>
      set((s) => {
        if (!s.guests.some((g) => g.id === id)) return s;
        return { guests: s.guests.map((g) => (g.id === id ? { ...g, ...fields } : g)) };
      }),
    removeGuest: (id) =>
      set((s) => {
        if (!s.guests.some((g) => g.id === id)) return s;
        const guests = s.guests.filter((g) => g.id !== id);
        const active = s.active === id ? (guests.at(-1)?.id ?? s.tabs.at(-1)?.id ?? 'home') : s.active;
        return { guests, active };
      }),
    setHostPanel: (panel) => set({ hostPanel: panel }),
    toast: (kind, text, detail) => {
      const id = nextToastId++;
      const toast: Toast = detail === undefined ? { id, kind, text } : { id, kind, text, detail };
      set((s) => ({ toasts: [...s.toasts, toast] }));
      setTimeout(() => get().dismissToast(id), kind === 'error' ? TOAST_ERROR_MS : TOAST_OTHER_MS);
    },
    dismissToast: (id) => set((s) => (s.toasts.some((t) => t.id === id) ? { toasts: s.toasts.filter((t) => t.id !== id) } : s)),
  };
});

// What a feature keeps for each tab (or guest tab), apart from the tab's own
// record so the feature owns its type; the feature drops a tab's entry when
// the tab goes.
export interface TabStore<T> {
  byTab: Record<string, T>;
  put(tabId: string, value: T | null): void;
}

export function createTabStore<T>() {
  return create<TabStore<T>>()((set) => ({
    byTab: {},
    put: (tabId, value) =>
      set((s) => {
        if (value !== null) return { byTab: { ...s.byTab, [tabId]: value } };
        if (!(tabId in s.byTab)) return s;
        const byTab = { ...s.byTab };
        delete byTab[tabId];
        return { byTab };
      }),
  }));
}

let tabCounter = 0;

// A tab record as it starts; "tab-{n}" counts from 1 per page.
export function newTabState(hostId: string, title: string, local: boolean, group: RunGroup | null = null): TabState {
  tabCounter += 1;
  return {
    id: `tab-${tabCounter}`,
    hostId,
    title,
    status: 'connecting',
    stage: local ? null : 'connecting',
    prompt: null,
    closed: null,
    log: [],
    everConnected: false,
    reconnect: null,
    gaveUp: null,
    searchOpen: false,
    side: null,
    files: false,
    filesDir: null,
    editor: null,
    editorDirty: false,
    editorClosing: null,
    group,
    runState: null,
  };
}
