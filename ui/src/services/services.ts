// The long-lived services and tab operations the root drives. The terminal tab
// registry, cloud sync, updates, file drops, the agents bridge and deep links
// provide their own; this file gathers them for the root.
import { checkForUpdates as checkUpdatesNow } from '../updates';
import { toastError } from '../kit';
import { tr } from '../i18n';
import { useUi } from '../stores/ui';
import { openChangeEmail } from '../cloud';
import { joinInvitation } from '../share';

// Guest tabs of shared sessions: leaving one, and refitting them all on settings changes.
export { closeGuest, refitGuests } from '../share';
import { routeDeepLink } from './deep_link';

// The terminal tab registry brings the tab operations.
export {
  closeEditorOfTab,
  closeTab,
  disposeTab,
  openHostTab,
  openLocalTab,
  renameTab,
  sessionOf,
  watchTabTitles,
} from '../terminal';

export function handleDeepLink(link: string): void {
  routeDeepLink(link, { openChangeEmail, joinInvitation });
}

// The transfer module routes files dragged in from the system, and tells what
// the program's last end cut short.
export { routeOsFileDrop, showInterruptedTransfers } from '../files';

// The agents module brings the agents bridge.
export { startAgentsBridge } from '../agents';

// The sync module brings the cloud sync and its settings round trip.
export { startCloudSync } from '../sync';

// The updates module brings the update checks and the reopening after a restart.
export { keepOpenTabs, keptSessionIds, reopenTabsAfterUpdate, startUpdateChecks } from '../updates';

// The menu's check: a find opens the update dialog, "nothing new" is said too.
export function checkForUpdates(): Promise<void> {
  return checkUpdatesNow(toastError, () => useUi.getState().toast('success', tr('update.none')));
}
