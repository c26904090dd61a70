// The terminal tab registry: one controller per tab, beside the tab records of
// the UI store. Controllers hold live widgets and timers, so they never enter
// the store.
import { tr } from '../i18n';
import { lazyModule } from '../kit';
import { onSystemThemeChange } from '../theme';
import { hostTitle, LOCAL_HOST_ID } from '../stores/hosts';
import { useSettings } from '../stores/settings';
import { newTabState, useUi, type RunGroup } from '../stores/ui';
import { useVault } from '../stores/vault';
import { contributeDispose } from './contributions';
import { startNetworkWatcher, subscribeNetwork } from './network';
import type { TerminalSession } from './session';

export { LOCAL_HOST_ID };

const tabSessions = new Map<string, TerminalSession>();

// The controller brings the terminal widget, which the first page does
// without: it is fetched when the first tab opens.
export const terminalWidget = lazyModule(() =>
  import('./session').then((module) => {
    module.setDisposeHook((tabId) => disposeTab(tabId));
    return module;
  }),
);

// The title each tab last got from its host. A tab whose title no longer equals
// it was renamed by the user, and the follower leaves it alone from then on.
const followedTitles = new Map<string, string>();

export function sessionOf(tabId: string): TerminalSession | undefined {
  return tabSessions.get(tabId);
}

// Every live controller in creation order (the settings fan-out, the tests).
export function allSessions(): TerminalSession[] {
  return [...tabSessions.values()];
}

export function createTab(
  hostId: string,
  title: string,
  pendingRun: string | null = null,
  group: RunGroup | null = null,
): string {
  const local = hostId === LOCAL_HOST_ID;
  const record = newTabState(hostId, title, local, group);
  const attach = ({ TerminalSession }: typeof import('./session')) => {
    tabSessions.set(record.id, new TerminalSession(record.id, hostId, pendingRun));
  };
  const loaded = terminalWidget.current();
  if (loaded) attach(loaded);
  followedTitles.set(record.id, title);
  useUi.getState().addTab(record);
  if (!loaded) {
    terminalWidget.with((module) => {
      // A tab closed while the widget was fetched gets no controller.
      if (!useUi.getState().tabs.some((tab) => tab.id === record.id)) return;
      attach(module);
      // The tab's views read the controller when they draw: a fresh record draws them again.
      useUi.getState().patchTab(record.id, {});
    });
  }
  return record.id;
}

export function openHostTab(hostId: string, pendingRun: string | null = null, group: RunGroup | null = null): string | undefined {
  const host = useVault.getState().snapshot.hosts.find((h) => h.id === hostId);
  if (!host) return undefined;
  return createTab(host.id, hostTitle(host), pendingRun, group);
}

export function openLocalTab(): string {
  return createTab(LOCAL_HOST_ID, tr('local.title'));
}

// A rename the user asked for; the host-title follower keeps it.
export function renameTab(tabId: string, title: string): void {
  useUi.getState().patchTab(tabId, { title });
}

export function closeTab(tabId: string): void {
  const ui = useUi.getState();
  const tab = ui.tabs.find((t) => t.id === tabId);
  if (tab && tab.editor && tab.editorDirty) {
    // The editor asks about its unsaved changes and disposes the tab once settled.
    ui.patchTab(tabId, { editorClosing: 'tab' });
    ui.activate(tabId);
    return;
  }
  disposeTab(tabId);
}

export function closeEditorOfTab(tabId: string): void {
  const ui = useUi.getState();
  const tab = ui.tabs.find((t) => t.id === tabId);
  if (!tab || !tab.editor) return;
  if (tab.editorDirty) ui.patchTab(tabId, { editorClosing: 'editor' });
  else ui.patchTab(tabId, { editor: null, editorDirty: false, editorClosing: null });
}

export function disposeTab(tabId: string): void {
  contributeDispose(tabId);
  const session = tabSessions.get(tabId);
  if (session) {
    session.dispose();
    tabSessions.delete(tabId);
  }
  followedTitles.delete(tabId);
  useUi.getState().removeTab(tabId);
}

export function applySettingsToTerminals(): void {
  const settings = useSettings.getState();
  for (const session of tabSessions.values()) session.applySettings(settings);
}

// Host renames reach the tabs on that host, except tabs the user renamed.
export function followHostTitles(): void {
  const hosts = useVault.getState().snapshot.hosts;
  const ui = useUi.getState();
  for (const tab of ui.tabs) {
    if (tab.hostId === LOCAL_HOST_ID) continue;
    const host = hosts.find((h) => h.id === tab.hostId);
    if (!host) continue;
    const followed = followedTitles.get(tab.id);
    if (followed !== undefined && tab.title !== followed) continue;
    const title = hostTitle(host);
    followedTitles.set(tab.id, title);
    if (tab.title !== title) ui.patchTab(tab.id, { title });
  }
}

let unwatch: (() => void) | null = null;

// Started once by the start-up sequence; the returned function stops it (tests).
export function watchTabTitles(): () => void {
  if (unwatch) return unwatch;
  const offs = [
    useSettings.subscribe(() => applySettingsToTerminals()),
    onSystemThemeChange(() => applySettingsToTerminals()),
    useVault.subscribe((state, previous) => {
      if (state.snapshot !== previous.snapshot) followHostTitles();
    }),
  ];
  const stop = () => {
    for (const off of offs) off();
    unwatch = null;
  };
  unwatch = stop;
  return stop;
}

// Only host tabs hear of network changes; a local shell has no network to lose.
subscribeNetwork((event) => {
  for (const session of tabSessions.values()) {
    if (session.hostId !== LOCAL_HOST_ID) session.networkChanged(event !== 'offline');
  }
});
startNetworkWatcher();

// Test hook: forget every controller without touching the store.
export function resetRegistryForTests(): void {
  for (const session of tabSessions.values()) session.dispose();
  tabSessions.clear();
  followedTitles.clear();
}
