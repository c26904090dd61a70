// The agent forwarding switch with a short picture of what it lets a server
// do: sign in onwards with the keys that stay on this computer.
import { FolderGit2, KeyRound, Laptop, Server, ShieldAlert } from 'lucide-react';
import { useState } from 'react';
import type { KeyView } from '../api';
import { useT } from '../i18n';
import { classNames, Segmented, Switch } from '../kit';
import { agentKeys } from './catalogue';

type Example = 'git' | 'ssh';

// The code-hosting site the git example pulls from.
const GIT_SITE = 'github.com';
const NEXT_SERVER = 'db-internal';

export function AgentForwardingExplainer({
  on,
  onChange,
  hostName,
  keys,
}: {
  on: boolean;
  onChange(on: boolean): void;
  hostName: string;
  keys: KeyView[];
}) {
  const t = useT();
  const [open, setOpen] = useState(on);
  const [example, setExample] = useState<Example>('git');
  const { usable, locked } = agentKeys(keys);
  const toggle = (next: boolean) => {
    if (next) setOpen(true);
    onChange(next);
  };
  return (
    <div className={classNames('agent-box', on && 'on')} data-testid="agent-box">
      <div className="agent-head">
        <KeyRound size={15} />
        <strong>{t('agent.title')}</strong>
        <code>ssh -A</code>
        <div className="grow" />
        <Switch on={on} label={t('agent.title')} onChange={toggle} />
      </div>
      <p className="muted">{t('agent.lead')}</p>
      {!open ? (
        <button type="button" className="link agent-how" onClick={() => setOpen(true)}>
          {t('agent.how')}
        </button>
      ) : (
        <>
          <Segmented
            options={[
              { value: 'git' as const, label: t('agent.ex.git') },
              { value: 'ssh' as const, label: t('agent.ex.ssh') },
            ]}
            value={example}
            onChange={(next) => setExample(next as Example)}
          />
          {/* Keyed by the example so that the loop starts over on a switch. */}
          <AgentDemo key={example} example={example} server={hostName || t('agent.server')} />
          {on && (
            <div className="agent-keys" data-testid="agent-keys">
              <div className="section-title">{t('agent.keys')}</div>
              {usable.length === 0 ? (
                <p className="muted">{t('agent.keys.none')}</p>
              ) : (
                usable.map((key) => (
                  <div key={key.id} className="agent-key" data-testid="agent-key">
                    <KeyRound size={13} />
                    <span>{key.label || key.fingerprint}</span>
                    <span className="dim mono">{key.algorithm.replace(/^ssh-/, '')}</span>
                  </div>
                ))
              )}
              {locked.length > 0 && (
                <p className="muted" data-testid="agent-locked">
                  {t('agent.keys.locked', { names: locked.map((k) => k.label || k.fingerprint).join(', ') })}
                </p>
              )}
            </div>
          )}
          <p className="agent-warn">
            <ShieldAlert size={14} /> {t('agent.warn')}
          </p>
        </>
      )}
      {on && <p className="muted">{t('agent.next')}</p>}
    </div>
  );
}

// A 5 s loop: the target asks, this computer signs, the signature goes back,
// the target lets the user in. Under reduced motion every step stays shown.
function AgentDemo({ example, server }: { example: Example; server: string }) {
  const t = useT();
  const git = example === 'git';
  const target = git ? 'GitHub' : NEXT_SERVER;
  return (
    <div className="agent-demo" aria-hidden="true" data-testid="agent-demo">
      <div className="agent-prompt mono">
        <span>{server}</span> <span className="dim">$</span> {git ? 'git pull' : `ssh ${NEXT_SERVER}`}
      </div>
      <div className="agent-stage">
        <div className="agent-node mac">
          <span className="agent-icon">
            <Laptop size={20} />
            <KeyRound size={11} className="agent-badge" />
          </span>
          <span>{t('agent.mac')}</span>
          <span className="dim">{t('agent.mac.sub')}</span>
        </div>
        <div className="agent-link" />
        <div className="agent-node server">
          <Server size={20} />
          <span>{server}</span>
          <span className="dim">{t('agent.server')}</span>
        </div>
        <div className="agent-link" />
        <div className="agent-node target">
          {git ? <FolderGit2 size={20} /> : <Server size={20} />}
          <span>{git ? GIT_SITE : NEXT_SERVER}</span>
          <span className="dim">{t(git ? 'agent.target.git' : 'agent.target.ssh')}</span>
        </div>
      </div>
      <ol className="agent-steps">
        <li>{t('agent.step1', { target })}</li>
        <li>{t('agent.step2')}</li>
        <li>{t('agent.step3')}</li>
        <li>{t(git ? 'agent.step4.git' : 'agent.step4.ssh')}</li>
      </ol>
    </div>
  );
}
