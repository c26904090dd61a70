// A host tab's port forwards: the host's rules start on each connection,
// stop with the session, and are forgotten with the tab.
import type { TerminalContribution } from '../contributions';
import { attachForwards, detachForwards, forgetTabForwards } from './runtime';

export const forwarding: TerminalContribution = {
  id: 'forwards',
  attach: (tab) => ({
    event(event) {
      const session = tab.liveSessionId;
      if (event.type === 'connected' && !tab.isLocal && session !== null) attachForwards(tab.tabId, session, tab.hostId);
    },
    sessionClosed: () => detachForwards(tab.tabId),
  }),
  dispose: forgetTabForwards,
};
