// The agents section of the settings page: the switch, the connected agents
// and the guide to connecting one.
import { Bot } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api, touchUi } from '../api';
import { useT } from '../i18n';
import { Segmented, Switch } from '../kit';
import { useSettings } from '../stores/settings';
import { AgentClients } from './AgentClients';
import { CopyCommand } from './CopyCommand';
import { setupCommand, type AgentProgram } from './setup_commands';

function Step({ n, title, children }: { n: number; title: string; children: React.ReactNode }) {
  return (
    <li className="agents-step">
      <span className="agents-step-n">{n}</span>
      <div>
        <div className="name">{title}</div>
        {children}
      </div>
    </li>
  );
}

function Guide({ program }: { program: string }) {
  const t = useT();
  const [choice, setChoice] = useState<AgentProgram>('claude');
  return (
    <div className="agents-guide">
      <ol>
        <Step n={1} title={t('settings.agents.step1')}>
          <p className="hint">{t(`settings.agents.step1.${choice}`)}</p>
          <Segmented<AgentProgram>
            options={[
              { value: 'claude', label: 'Claude Code' },
              { value: 'codex', label: 'Codex' },
              { value: 'other', label: t('settings.agents.other') },
            ]}
            value={choice}
            onChange={setChoice}
          />
          <CopyCommand text={setupCommand(choice, program)} />
          <p className="hint muted">
            {t(choice === 'other' ? 'settings.agents.step1.other.after' : 'settings.agents.step1.after')}
          </p>
        </Step>
        <Step n={2} title={t('settings.agents.step2')}>
          <p className="hint">
            {t('settings.agents.step2.text.before')}{' '}
            <span className="agents-robot-box">
              <Bot size={12} />
            </span>{' '}
            {t('settings.agents.step2.text.after')}
          </p>
        </Step>
        <Step n={3} title={t('settings.agents.step3')}>
          <p className="hint">{t('settings.agents.step3.text')}</p>
          <p className="agents-example">{t('settings.agents.step3.example')}</p>
        </Step>
      </ol>
      <p className="hint muted">{t('settings.agents.note')}</p>
    </div>
  );
}

export function AgentsSettings() {
  const t = useT();
  const on = useSettings((s) => s.agents);
  const set = useSettings((s) => s.set);
  const [program, setProgram] = useState<string | null>(null);
  useEffect(() => {
    if (!on) return;
    let live = true;
    api
      .agentInfo()
      .then((info) => live && setProgram(info.program))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [on]);
  if (touchUi) return null;
  return (
    <>
      <h2 className="section-title" id="settings-agents">
        {t('settings.agents')}
      </h2>
      <div className="table">
        <div className="setting">
          <div className="setting-text">
            <div className="name">{t('settings.agents.enable')}</div>
            <div className="hint">{t(on ? 'settings.agents.hint.on' : 'settings.agents.hint')}</div>
          </div>
          <Switch on={on} label={t('settings.agents.enable')} onChange={(value) => set({ agents: value })} />
        </div>
        {on && (
          <div className="setting">
            <div className="setting-text">
              <div className="name">{t('agents.connected')}</div>
            </div>
            <AgentClients />
          </div>
        )}
        {on && program !== null && <Guide program={program} />}
      </div>
    </>
  );
}
