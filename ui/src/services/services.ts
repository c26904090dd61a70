// The long-lived services and tab operations the root drives. The terminal tab
// registry, cloud sync, updates, file drops, the agents bridge and deep links
// provide their own; until each lands, the stand-in here keeps the frame whole
// and does the least that is still right.
import { api } from '../api';
import { toastError } from '../kit';
import { tr } from '../i18n';
import { LOCAL_HOST_ID } from '../stores/hosts';
import { newTabState, useUi } from '../stores/ui';

export function openLocalTab(): void {
  useUi.getState().addTab(newTabState(LOCAL_HOST_ID, tr('local.title'), true));
}

export function closeTab(id: string): void {
  useUi.getState().removeTab(id);
}

export function closeEditorOfTab(id: string): void {
  useUi.getState().patchTab(id, { editor: null, editorDirty: false, editorClosing: null });
}

export function closeGuestView(id: string): void {
  useUi.getState().removeGuest(id);
}

export interface TabSession {
  clear(): void;
}

// The tab's terminal controller; none until terminals are attached.
export function sessionOf(_tabId: string): TabSession | undefined {
  return undefined;
}

export async function reopenTabsAfterUpdate(): Promise<void> {}
export function watchTabTitles(): void {}
export function startCloudSync(): void {}
export function startUpdateChecks(): void {}
export function refitGuestViews(): void {}
export function routeOsFileDrop(): void {}
export function startAgentsBridge(): void {}
export function handleDeepLink(_link: string): void {}

// An offer opens the update dialog, which the updates module brings along.
export async function checkForUpdates(): Promise<void> {
  let offer: unknown;
  try {
    offer = await api.updateCheck();
  } catch (error) {
    toastError(error);
    return;
  }
  if (offer === null) useUi.getState().toast('success', tr('update.none'));
}
