// The open tabs handed across an update restart, and their reopening after it.
import { api } from '../api';
import { LOCAL_HOST_ID } from '../stores/hosts';
import { useUi, type RunGroup, type TabState } from '../stores/ui';
import { sessionOf, tabOps } from '../terminal';

export const REOPEN_MAX_AGE_MS = 600_000;

export interface ReopenEntry {
  hostId: string;
  group: RunGroup | null;
  active: boolean;
  // The back-end session the tab shows, where it outlives the page (a page
  // loaded again in the same window); none across an update restart.
  sessionId?: number | null;
}

export interface ReopenRecord {
  at: number;
  tabs: ReopenEntry[];
}

// Tabs that are live, or closed but about to reconnect, in tab order.
export function serializeOpenTabs(
  state: { tabs: TabState[]; active: string } = useUi.getState(),
  now: number = Date.now(),
  sessionIdOf?: (tabId: string) => number | null,
): string {
  const record: ReopenRecord = {
    at: now,
    tabs: state.tabs
      .filter((tab) => tab.status !== 'closed' || tab.reconnect !== null)
      .map((tab) => ({
        hostId: tab.hostId,
        group: tab.group ? { id: tab.group.id, title: tab.group.title } : null,
        active: tab.id === state.active,
        ...(sessionIdOf ? { sessionId: sessionIdOf(tab.id) } : {}),
      })),
  };
  return JSON.stringify(record);
}

function parseRecord(text: unknown, now: number): ReopenRecord | null {
  if (typeof text !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { at, tabs } = value as { at?: unknown; tabs?: unknown };
  if (!Array.isArray(tabs) || typeof at !== 'number' || !(now - at < REOPEN_MAX_AGE_MS)) return null;
  return { at, tabs: tabs as ReopenEntry[] };
}

function groupOf(entry: ReopenEntry): RunGroup | null {
  const group = entry.group as Partial<RunGroup> | null | undefined;
  return group && typeof group.id === 'string' && typeof group.title === 'string' ? { id: group.id, title: group.title } : null;
}

// The tabs open in this window, kept where a page loaded again in it finds
// them: the window's shell loads the page anew when its web process ended
// (a crash, the memory it was allowed), and the tabs then come back. The
// page's session storage outlives its web process but not the window.
export const KEPT_TABS_KEY = 'kelvo.open-tabs';

function sessionStore(): Storage | undefined {
  try {
    return globalThis.sessionStorage;
  } catch {
    return undefined;
  }
}

// From now on the open tabs are kept as they change; returns the unsubscribe.
export function keepOpenTabs(storage: Storage | undefined = sessionStore()): () => void {
  if (!storage) return () => {};
  const keep = (state: { tabs: TabState[]; active: string }) => {
    try {
      storage.setItem(
        KEPT_TABS_KEY,
        serializeOpenTabs(state, 0, (id) => sessionOf(id)?.liveSessionId ?? null),
      );
    } catch {
      // A full or refused storage only costs the tabs after a reload.
    }
  };
  keep(useUi.getState());
  return useUi.subscribe((state, previous) => {
    if (state.tabs !== previous.tabs || state.active !== previous.active) keep(state);
  });
}

function sessionIdOf(entry: ReopenEntry): number | null {
  const id = entry.sessionId;
  return typeof id === 'number' && Number.isSafeInteger(id) && id > 0 ? id : null;
}

// The sessions the tabs an earlier page in this window kept still show; they
// are not taken, so the tabs can still come back to them.
export function keptSessionIds(storage: Storage | undefined = sessionStore()): number[] {
  let text: string | null = null;
  try {
    text = storage?.getItem(KEPT_TABS_KEY) ?? null;
  } catch {
    return [];
  }
  const record = text === null ? null : parseRecord(text, 0);
  if (!record) return [];
  return record.tabs.flatMap((entry) => (typeof entry === 'object' && entry !== null ? (sessionIdOf(entry) ?? []) : []));
}

// The tabs an earlier page in this window kept, once: they are taken.
function takeKeptTabs(storage: Storage | undefined): ReopenRecord | null {
  let text: string | null = null;
  try {
    text = storage?.getItem(KEPT_TABS_KEY) ?? null;
    storage?.removeItem(KEPT_TABS_KEY);
  } catch {
    return null;
  }
  // Kept for as long as the window lives, so of any age.
  return text === null ? null : parseRecord(text, 0);
}

// The tabs handed across an update restart, else those a page that ended in
// this window kept. Damaged, stale or missing records are ignored without a word.
export async function reopenTabsAfterUpdate(
  now: () => number = Date.now,
  storage: Storage | undefined = sessionStore(),
): Promise<void> {
  const kept = takeKeptTabs(storage);
  let text: unknown = null;
  try {
    text = await api.updateReopenTake();
  } catch {
    // The kept tabs still come back.
  }
  const handed = parseRecord(text, now());
  // Across an update restart no session outlived the program.
  const record = handed ?? kept;
  if (!record) return;
  const rebind = handed === null;
  let activeTab: string | undefined;
  for (const entry of record.tabs) {
    if (typeof entry !== 'object' || entry === null || typeof entry.hostId !== 'string') continue;
    // These tabs were opened by the user before the restart; their startup
    // snippets already ran then and must not run again.
    const id =
      entry.hostId === LOCAL_HOST_ID
        ? tabOps.openLocalTab()
        : tabOps.openHostTab(entry.hostId, { group: groupOf(entry), runStartup: false });
    const running = rebind ? sessionIdOf(entry) : null;
    if (id !== undefined && running !== null) tabOps.adoptSession(id, running);
    if (id !== undefined && entry.active === true) activeTab = id;
  }
  if (activeTab !== undefined) useUi.getState().activate(activeTab);
  else if (record.tabs.length > 0) useUi.getState().goHome();
}
