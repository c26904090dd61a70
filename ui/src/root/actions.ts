import { isLocalTab } from '../stores/hosts';
import { useSettings } from '../stores/settings';
import { useUi, type TabState } from '../stores/ui';
import { checkForUpdates, closeEditorOfTab, closeGuest, closeTab, sessionOf } from '../services';

export const appActionIds = [
  'new_tab',
  'new_host',
  'close_tab',
  'hosts',
  'find',
  'files',
  'snippets',
  'clear',
  'next_tab',
  'prev_tab',
  'settings',
  'font_bigger',
  'font_smaller',
  'font_reset',
  'check_updates',
] as const;
export type AppActionId = (typeof appActionIds)[number];

// The terminal tab that is active; none on the home view, the new-tab page or a guest view.
function activeTab(): TabState | undefined {
  const { tabs, active } = useUi.getState();
  return tabs.find((tab) => tab.id === active);
}

const actions: Record<AppActionId, () => void> = {
  settings: () => useUi.getState().goHome('settings'),
  hosts: () => useUi.getState().goHome('hosts'),
  new_tab: () => useUi.getState().openNewTab(),
  check_updates: () => void checkForUpdates(),
  new_host: () => {
    const ui = useUi.getState();
    ui.setHostPanel({ mode: 'new', groupId: null });
    ui.goHome('hosts');
  },
  close_tab: () => {
    const ui = useUi.getState();
    const tab = activeTab();
    if (tab) {
      if (tab.editor) closeEditorOfTab(tab.id);
      else closeTab(tab.id);
    } else if (ui.active === 'new') ui.closeNewTab();
    else if (ui.guests.some((guest) => guest.id === ui.active)) closeGuest(ui.active);
  },
  next_tab: () => useUi.getState().cycle(1),
  prev_tab: () => useUi.getState().cycle(-1),
  find: () => {
    const tab = activeTab();
    if (tab) useUi.getState().patchTab(tab.id, { searchOpen: true });
  },
  files: () => {
    const tab = activeTab();
    if (tab && !isLocalTab(tab)) useUi.getState().patchTab(tab.id, { files: !tab.files });
  },
  snippets: () => {
    const tab = activeTab();
    if (tab) useUi.getState().patchTab(tab.id, { side: tab.side === 'snippets' ? null : 'snippets' });
    else useUi.getState().goHome('snippets');
  },
  font_bigger: () => useSettings.getState().bumpFontSize(1),
  font_smaller: () => useSettings.getState().bumpFontSize(-1),
  font_reset: () => useSettings.getState().bumpFontSize(0),
  clear: () => {
    const tab = activeTab();
    if (tab) sessionOf(tab.id)?.clear();
  },
};

// Unknown ids (a menu item this build does not know) do nothing.
export function runAppAction(id: unknown): void {
  if (typeof id === 'string' && Object.hasOwn(actions, id)) actions[id as AppActionId]();
}
