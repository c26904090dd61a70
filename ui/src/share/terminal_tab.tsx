// What sharing adds to a terminal tab: the tab's output and size go to its
// share, the host's typing waits while a guest holds the keyboard, the share
// ends with the session, and the tab shows the requests and the typist.
import { registerTerminalContribution, type TabViewProps } from '../terminal';
import { isLocalTab } from '../stores/hosts';
import { hostHasKeyboard, shareOutput, shareResize, stopSharing } from './host';
import { JoinDialog } from './JoinDialogs';
import { ShareCursor, ShareRequests } from './ShareRequests';

function TabRequests({ tab }: TabViewProps) {
  return isLocalTab(tab) ? null : <ShareRequests tabId={tab.id} />;
}

function TabCursor({ tab, controller }: TabViewProps) {
  return controller && !isLocalTab(tab) ? <ShareCursor tabId={tab.id} term={controller.term} /> : null;
}

registerTerminalContribution({
  id: 'share',
  output: shareOutput,
  resize: shareResize,
  hasKeyboard: hostHasKeyboard,
  sessionClosed: stopSharing,
  dispose: stopSharing,
  views: { top: TabRequests, widget: TabCursor, join: JoinDialog },
});
