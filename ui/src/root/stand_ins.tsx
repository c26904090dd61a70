// Views of the frame that their own modules bring: the new-tab page, terminal and guest tabs, run groups and the
// join dialog. Until each lands, its stand-in keeps the frame's structure.
import type { GuestTabState } from '../stores/ui';

export { SetupWizard, Welcome } from '../setup';

// The terminal module brings the new-tab page, the run-group list and the tab view.
export { NewTabPage, RunGroupView, TerminalTabView } from '../terminal/views';

export function GuestTabView({ guest, active }: { guest: GuestTabState; active: boolean }) {
  return <div className="guest-tab" hidden={!active} data-guest={guest.id} />;
}

export { GuestDialog } from '../cloud/share/JoinDialogs';
