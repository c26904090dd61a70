// The tab operations the tab bar and the update restart use, on the terminal
// tab registry. One object, so tests can watch what is asked of the registry.
import {
  closeTab as registryCloseTab,
  openHostTab as registryOpenHostTab,
  openLocalTab as registryOpenLocalTab,
  renameTab as registryRenameTab,
  sessionOf,
  terminalWidget,
} from './registry';
import type { RunGroup } from '../stores/ui';

export interface OpenHostOptions {
  group?: RunGroup | null;
  // False for tabs that come back by themselves: their startup snippet ran
  // when the user first opened them.
  runStartup?: boolean;
}

export interface TabOps {
  openHostTab(hostId: string, options?: OpenHostOptions): string | undefined;
  openLocalTab(): string | undefined;
  closeTab(tabId: string): void;
  // The tab shows the running back-end session `sessionId` rather than a new one.
  adoptSession(tabId: string, sessionId: number): void;
  reconnect(tabId: string): void;
  renameTab(tabId: string, title: string): void;
}

export const tabOps: TabOps = {
  openHostTab(hostId, options = {}) {
    const id = registryOpenHostTab(hostId, null, options.group ?? null);
    if (id !== undefined && options.runStartup === false) {
      // The controller asks for the startup snippet on its first connection
      // only; it connects once drawn, after it has come.
      terminalWidget.with(() => {
        sessionOf(id)?.skipStartupSnippet();
      });
    }
    return id;
  },
  openLocalTab: () => registryOpenLocalTab(),
  closeTab: (tabId) => registryCloseTab(tabId),
  adoptSession(tabId, sessionId) {
    // As the startup snippet: the controller connects once drawn, after this.
    terminalWidget.with(() => {
      sessionOf(tabId)?.adoptSession(sessionId);
    });
  },
  reconnect(tabId) {
    void sessionOf(tabId)?.reconnect();
  },
  renameTab: (tabId, title) => registryRenameTab(tabId, title),
};
