// The robot button of the active terminal tab and its panel: the tab's access
// for agents and the connected agent programs.
import { Bot } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { classNames, Segmented, usePopoverDismiss } from '../kit';
import { useUi, type TabState } from '../stores/ui';
import { AgentClients } from './AgentClients';
import { RECENT_MS, useAgents, type AgentAccess } from './store';

export const SETTINGS_SCROLL_MS = 60;

// How many clients called within RECENT_MS, redrawn as the earliest of them ages out.
function useRecentCount(): number {
  const clients = useAgents((s) => s.clients);
  const [, redraw] = useState(0);
  const now = Date.now();
  const ends = clients.map((c) => (c.lastCall ?? -Infinity) + RECENT_MS).filter((end) => end > now);
  const next = ends.length > 0 ? Math.min(...ends) : null;
  useEffect(() => {
    if (next === null) return;
    const timer = setTimeout(() => redraw((n) => n + 1), next - Date.now() + 50);
    return () => clearTimeout(timer);
  }, [next]);
  return ends.length;
}

export function openAgentsSettings(): void {
  useUi.getState().goHome('settings');
  setTimeout(() => document.getElementById('settings-agents')?.scrollIntoView({ block: 'start' }), SETTINGS_SCROLL_MS);
}

export function AgentsPanel({ tab }: { tab: TabState }) {
  const t = useT();
  const access = useAgents((s) => s.access[tab.id]);
  const hasClients = useAgents((s) => s.clients.length > 0);
  const setAccess = useAgents((s) => s.setAccess);
  const recent = useRecentCount();
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLSpanElement>(null);

  usePopoverDismiss(open, anchor, () => setOpen(false));

  const title = access ? t(access === 'control' ? 'agents.on.control' : 'agents.on.read') : t('agents.button');
  const choose = (value: 'off' | AgentAccess) => setAccess(tab.id, value === 'off' ? null : value);

  return (
    <span className="agents-anchor" ref={anchor}>
      <button
        type="button"
        className={classNames('btn ghost icon small', (open || access !== undefined) && 'on')}
        title={title}
        aria-label={title}
        aria-expanded={open}
        data-testid="agents-button"
        onClick={() => setOpen(!open)}
      >
        <Bot size={15} />
        {recent > 0 && <span className="fwd-badge">{recent}</span>}
      </button>
      {open && (
        <div className="fwd-pop agents-pop" role="dialog" aria-label={t('agents.title')} data-testid="agents-panel">
          <div className="fwd-head">
            <Bot size={15} />
            <b>{t('agents.title')}</b>
          </div>
          <div className="agents-label">{t('agents.access')}</div>
          <Segmented<'off' | AgentAccess>
            options={[
              { value: 'off', label: t('agents.access.off') },
              { value: 'read', label: t('agents.access.read') },
              { value: 'control', label: t('agents.access.control') },
            ]}
            value={access ?? 'off'}
            onChange={choose}
          />
          {access === undefined ? (
            <div className="agents-hint">
              <p>{t('agents.access.off.hint')}</p>
              <ul>
                <li>
                  <b>{t('agents.access.read')}</b> — {t('agents.access.off.read')}
                </li>
                <li>
                  <b>{t('agents.access.control')}</b> — {t('agents.access.off.control')}
                </li>
              </ul>
              {!hasClients && <p>{t('agents.access.off.first')}</p>}
            </div>
          ) : access === 'read' ? (
            <p className="agents-hint">{t('agents.access.read.hint')}</p>
          ) : (
            <p className="agents-hint agents-warn">{t('agents.warn')}</p>
          )}
          <div className="agents-label">{t('agents.connected')}</div>
          <AgentClients />
          <div className="agents-foot">
            <button
              type="button"
              className={classNames('btn small', !hasClients && 'primary')}
              onClick={() => {
                setOpen(false);
                openAgentsSettings();
              }}
            >
              {t(hasClients ? 'agents.settings' : 'agents.how')}
            </button>
          </div>
        </div>
      )}
    </span>
  );
}
