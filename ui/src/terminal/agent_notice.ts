// The notice that a server signed with a key of the forwarded agent: a toast
// naming the host and the key, once per key in AGENT_NOTICE_MS on each tab.
import { tr } from '../i18n';
import { hostTitle } from '../stores/hosts';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import type { TerminalContribution } from './contributions';

export const AGENT_NOTICE_MS = 30000;

export const agentNotice: TerminalContribution = {
  id: 'agent-notice',
  attach(tab) {
    const notedAt = new Map<string, number>();
    return {
      event(event) {
        if (event.type !== 'agent_used') return;
        const now = Date.now();
        const last = notedAt.get(event.key);
        if (last !== undefined && now - last < AGENT_NOTICE_MS) return;
        notedAt.set(event.key, now);
        const host = useVault.getState().snapshot.hosts.find((h) => h.id === tab.hostId);
        useUi.getState().toast('info', tr('agent.used', { host: host ? hostTitle(host) : '', key: event.key }));
      },
    };
  },
};
