// The back-end session of a tab's controller while the tab is connected.
import type { TabState } from '../stores/ui';
import { sessionOf } from '../terminal';

export function liveSessionOf(tab: Pick<TabState, 'id' | 'status'>): number | null {
  return tab.status === 'connected' ? (sessionOf(tab.id)?.liveSessionId ?? null) : null;
}
