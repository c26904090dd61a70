// What features add to a terminal tab. The controller imports none of them:
// each registers here from its own module, the tab's own features (offers,
// suggestions, highlighting...) as much as other folders' (sharing, files),
// and the root imports the features before the first tab opens.
import type { Terminal } from '@xterm/xterm';
import type { ComponentType } from 'react';
import type { SessionEvent, TypedText } from '../api';
import type { Settings } from '../stores/settings';
import type { TabState } from '../stores/ui';

// The side of a tab's controller a contribution may use.
export interface TabController {
  readonly term: Terminal;
  readonly liveSessionId: number | null;
  insert(text: string): void;
  workingDirectory(): Promise<string | null>;
}

// The side of the controller a feature attached to its tab may use.
export interface TabSession extends TabController {
  readonly tabId: string;
  readonly hostId: string;
  readonly isLocal: boolean;
  tab(): TabState | undefined;
  patch(fields: Partial<TabState>): void;
  type(text: TypedText): void;
  paste(text: TypedText): void;
  focus(): void;
  // The line being typed is done with (an offer typed a password into it).
  forgetLine(): void;
}

// What a feature keeps for one tab: made with the tab's controller, told
// what happens in the tab, and disposed with it.
export interface TabFeature {
  // A key before the widget handles it; false when the feature took it, and
  // then it is not typed.
  key?(event: KeyboardEvent): boolean;
  // What the user typed, before it goes to the shell.
  typed?(data: string): void;
  // Text put on the line from outside the keyboard: a snippet, a drop.
  inserted?(): void;
  // The line the feature followed is gone: a new connection, a run, a
  // keystroke held back, the session's end.
  forgetLine?(): void;
  // Output the widget has parsed, in order.
  output?(bytes: Uint8Array): void;
  // The session's events once the controller has taken them in; its end
  // comes as sessionClosed.
  event?(event: SessionEvent): void;
  sessionClosed?(): void;
  settings?(settings: Settings): void;
  dispose?(): void;
}

export interface TabViewProps {
  tab: TabState;
  active: boolean;
  // Absent until the tab has its controller.
  controller: TabController | undefined;
}

export interface TerminalContribution {
  id: string;
  // Called for each tab's controller as it is made.
  attach?(tab: TabSession): TabFeature;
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

// What a feature made for each tab, found by the tab's id (the feature's
// views look it up there) until the tab's controller goes.
export class TabObjects<T> {
  private readonly byTab = new Map<string, T>();

  of(tabId: string): T | undefined {
    return this.byTab.get(tabId);
  }

  // Returns what takes it out again.
  keep(tabId: string, object: T): () => void {
    this.byTab.set(tabId, object);
    return () => {
      if (this.byTab.get(tabId) === object) this.byTab.delete(tabId);
    };
  }
}

// The features of a new controller, in the order the contributions came.
export function attachContributions(tab: TabSession): TabFeature[] {
  return contributions.flatMap((c) => (c.attach ? [c.attach(tab)] : []));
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
