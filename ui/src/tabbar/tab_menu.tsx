import { ArrowRightToLine, Copy, Pencil, RotateCw, Settings2, SquareX, X } from 'lucide-react';
import type { MenuEntry } from '../kit';
import { isLocalTab } from '../stores/hosts';
import { useUi, type TabState } from '../stores/ui';
import { tabOps } from '../terminal';

export interface TabMenuEntry extends MenuEntry {
  id: 'duplicate' | 'rename' | 'reconnect' | 'edit_host' | 'close' | 'close_others' | 'close_right';
}

// The menu of an ordinary tab. "Close others" and "to the right" look only at
// tabs outside run groups, so a group is never closed from here.
export function tabMenuEntries(
  tab: TabState,
  tabs: TabState[],
  t: (key: string) => string,
  rename: (tab: TabState) => void,
): TabMenuEntry[] {
  const local = isLocalTab(tab);
  const ungrouped = tabs.filter((other) => other.group === null);
  const others = ungrouped.filter((other) => other.id !== tab.id);
  const at = ungrouped.findIndex((other) => other.id === tab.id);
  const right = at < 0 ? [] : ungrouped.slice(at + 1);
  const entries: (TabMenuEntry | false)[] = [
    {
      id: 'duplicate',
      label: t('tab.duplicate'),
      icon: <Copy size={14} />,
      onSelect: () => (local ? tabOps.openLocalTab() : tabOps.openHostTab(tab.hostId)),
    },
    { id: 'rename', label: t('tab.rename'), icon: <Pencil size={14} />, onSelect: () => rename(tab) },
    tab.status === 'closed' &&
      !local && {
        id: 'reconnect',
        label: t('tab.reconnect'),
        icon: <RotateCw size={14} />,
        onSelect: () => tabOps.reconnect(tab.id),
      },
    !local && {
      id: 'edit_host',
      label: t('tab.edit_host'),
      icon: <Settings2 size={14} />,
      onSelect: () => {
        const ui = useUi.getState();
        ui.goHome('hosts');
        ui.setHostPanel({ mode: 'edit', hostId: tab.hostId, tabId: tab.id });
      },
    },
    {
      id: 'close',
      label: t('tab.close'),
      icon: <X size={14} />,
      separatorBefore: true,
      onSelect: () => tabOps.closeTab(tab.id),
    },
    others.length > 0 && {
      id: 'close_others',
      label: t('tab.close_others'),
      icon: <SquareX size={14} />,
      onSelect: () => others.forEach((other) => tabOps.closeTab(other.id)),
    },
    right.length > 0 && {
      id: 'close_right',
      label: t('tab.close_right'),
      icon: <ArrowRightToLine size={14} />,
      onSelect: () => right.forEach((other) => tabOps.closeTab(other.id)),
    },
  ];
  return entries.filter((entry): entry is TabMenuEntry => entry !== false);
}
