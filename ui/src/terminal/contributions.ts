// What other features add to a terminal tab. The terminal imports none of
// them: each registers here from its own entry module, and the root imports
// the features before the first tab opens.
import type { Terminal } from '@xterm/xterm';
import type { ComponentType } from 'react';
import type { TabState } from '../stores/ui';

// The side of a tab's controller a contribution may use.
export interface TabController {
  readonly term: Terminal;
  readonly liveSessionId: number | null;
  insert(text: string): void;
  workingDirectory(): Promise<string | null>;
}

export interface TabViewProps {
  tab: TabState;
  active: boolean;
  // Absent until the tab has its controller.
  controller: TabController | undefined;
}

export interface TerminalContribution {
  id: string;
  // Output the widget has parsed, in order.
  output?(tabId: string, bytes: Uint8Array): void;
  resize?(tabId: string, cols: number, rows: number): void;
  // False while someone else holds the tab's keyboard: the user's typing is held back.
  hasKeyboard?(tabId: string): boolean;
  // The tab's session ended; the tab stays and may connect again.
  sessionClosed?(tabId: string): void;
  // The tab goes for good.
  dispose?(tabId: string): void;
  // Files dropped on a connected tab.
  dropFiles?(tab: TabState, controller: TabController, paths: string[]): Promise<void>;
  views?: {
    // Above the tab's main area.
    top?: ComponentType<TabViewProps>;
    // Over the terminal widget.
    widget?: ComponentType<TabViewProps>;
    // Over the whole tab, below its connection card and prompts.
    cover?: ComponentType<TabViewProps>;
    // What the new-tab page's join button opens.
    join?: ComponentType<{ onClose(): void }>;
  };
}

const contributions: TerminalContribution[] = [];

// Registered again under the same id (a module reloaded in development), a
// contribution takes its old place.
export function registerTerminalContribution(contribution: TerminalContribution): void {
  const at = contributions.findIndex((c) => c.id === contribution.id);
  if (at >= 0) contributions[at] = contribution;
  else contributions.push(contribution);
}

export function terminalContributions(): readonly TerminalContribution[] {
  return contributions;
}

export function contributeOutput(tabId: string, bytes: Uint8Array): void {
  for (const c of contributions) c.output?.(tabId, bytes);
}

export function contributeResize(tabId: string, cols: number, rows: number): void {
  for (const c of contributions) c.resize?.(tabId, cols, rows);
}

export function tabHasKeyboard(tabId: string): boolean {
  return contributions.every((c) => c.hasKeyboard?.(tabId) ?? true);
}

export function contributeSessionClosed(tabId: string): void {
  for (const c of contributions) c.sessionClosed?.(tabId);
}

export function contributeDispose(tabId: string): void {
  for (const c of contributions) c.dispose?.(tabId);
}

export async function contributeDrop(tab: TabState, controller: TabController, paths: string[]): Promise<void> {
  for (const c of contributions) await c.dropFiles?.(tab, controller, paths);
}
