import { Bot } from 'lucide-react';
import { useT } from '../i18n';
import { clientChips, useAgents } from './store';

// The connected agent programs as chips, one per display name.
export function AgentClients() {
  const t = useT();
  const clients = useAgents((s) => s.clients);
  if (clients.length === 0) return <span className="muted agents-none">{t('agents.none')}</span>;
  return (
    <div className="agent-chips" data-testid="agent-clients">
      {clientChips(clients).map(({ name, count }) => (
        <span key={name} className="agent-chip" title={t('agents.sessions', { n: count })}>
          <Bot size={13} />
          <span>{name}</span>
          {count > 1 && <span className="agent-chip-count">{`×${count}`}</span>}
        </span>
      ))}
    </div>
  );
}
