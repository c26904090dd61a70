// Installs one keychain key on the hosts the user ticks, one host after another.
import { AlertTriangle, CircleCheck, CircleDashed, KeyRound, Laptop, Server } from 'lucide-react';
import { Fragment, useEffect, useRef, useState } from 'react';
import { api, type KeyView, type SessionEvent } from '../api';
import { useT } from '../i18n';
import { classNames, Modal, shownHostAddress, shownHostTitle } from '../kit';
import { Channel } from '../shell';
import { useSettings } from '../stores/settings';
import { useVault } from '../stores/vault';
import { PromptDialog } from '../terminal';
import {
  installChoice,
  InstallRun,
  rowView,
  toggleShown,
  type InstallDeps,
  type InstallRow,
  type PendingPrompt,
} from './install';
import { keyName } from './logic';

const TIP = 'keylogin';

const liveDeps: InstallDeps<Channel<SessionEvent>> = {
  keyInstall: (keyId, hostId, events) => api.keyInstall(keyId, hostId, events),
  sessionClose: (id) => api.sessionClose(id),
  hostAssignKey: (hostId, keyId) => api.hostAssignKey(hostId, keyId),
  channel: () => new Channel<SessionEvent>(),
};

export function KeyInstallDialog({ keyView, onClose }: { keyView: KeyView; onClose(): void }) {
  const t = useT();
  const snapshot = useVault((s) => s.snapshot);
  const [search, setSearch] = useState('');
  const [ticked, setTicked] = useState<Set<string>>(new Set());
  const [assign, setAssign] = useState(true);
  const [rows, setRows] = useState<InstallRow[] | null>(null);
  const [running, setRunning] = useState(false);
  const [prompt, setPrompt] = useState<PendingPrompt | null>(null);
  const [script, setScript] = useState<string | null>(null);
  const run = useRef<InstallRun | null>(null);

  useEffect(() => {
    let live = true;
    api.keyInstallScript(keyView.id).then(
      (text) => live && setScript(text.trimEnd()),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [keyView.id]);
  // Going away for any reason stops the run and closes the current installation.
  useEffect(() => () => run.current?.stop(), []);

  const choice = installChoice(snapshot, keyView.id, search);
  const shown = [...choice.fresh, ...choice.using];
  const count = ticked.size;

  const start = async () => {
    if (running || rows !== null) return;
    const settings = useSettings.getState();
    if (!settings.tipsSeen.includes(TIP)) settings.set({ tipsSeen: [...settings.tipsSeen, TIP] });
    const hosts = snapshot.hosts.filter((h) => ticked.has(h.id));
    if (hosts.length === 0) return;
    const current = new InstallRun(liveDeps, keyView.id, assign, hosts, setRows, setPrompt);
    run.current = current;
    setRows(current.rows);
    setRunning(true);
    await current.run();
    setRunning(false);
    await useVault.getState().refresh();
  };
  const tick = (id: string) =>
    setTicked((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  const picking = rows === null;
  const footer = running ? (
    <button type="button" className="btn danger" onClick={() => run.current?.stop()}>
      {t('install.stop')}
    </button>
  ) : picking ? (
    <Fragment>
      <button type="button" className="btn" onClick={onClose}>
        {t('common.cancel')}
      </button>
      <button type="submit" className="btn primary" disabled={count === 0}>
        {t('install.start', { n: Math.max(count, 1) })}
      </button>
    </Fragment>
  ) : (
    <button type="submit" className="btn primary" data-autofocus="">
      {t('install.done')}
    </button>
  );

  return (
    <Fragment>
      <Modal
        wide
        scope="window"
        title={t('install.title', { name: keyName(keyView) })}
        icon={<KeyRound size={18} />}
        busy={running}
        onClose={onClose}
        onSubmit={() => (picking ? void start() : running ? undefined : onClose())}
        footer={footer}
      >
        <KeyLoginExplainer />
        <p className="muted">{t('install.text')}</p>
        {picking ? (
          snapshot.hosts.length === 0 ? (
            <p className="muted">{t('install.none')}</p>
          ) : (
            <Fragment>
              <div className="row">
                <input
                  className="input grow"
                  data-autofocus=""
                  aria-label={t('install.search')}
                  placeholder={t('install.search')}
                  spellCheck={false}
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                />
                <button
                  type="button"
                  className="btn small"
                  disabled={shown.length === 0}
                  onClick={() =>
                    setTicked((s) =>
                      toggleShown(
                        s,
                        shown.map((h) => h.id),
                      ),
                    )
                  }
                >
                  {t('install.select_all')}
                </button>
              </div>
              <div className="install-hosts scroll">
                {shown.length === 0 && <p className="muted">{t('install.found_none')}</p>}
                {choice.fresh.length > 0 && choice.using.length > 0 && (
                  <div className="section-title">{t('install.group.fresh', { n: choice.fresh.length })}</div>
                )}
                {choice.fresh.map((host) => (
                  <HostTick
                    key={host.id}
                    title={shownHostTitle(host)}
                    address={shownHostAddress(host, snapshot)}
                    on={ticked.has(host.id)}
                    onToggle={() => tick(host.id)}
                  />
                ))}
                {choice.using.length > 0 && (
                  <div className="section-title">{t('install.group.using', { n: choice.using.length })}</div>
                )}
                {choice.using.map((host) => (
                  <HostTick
                    key={host.id}
                    title={shownHostTitle(host)}
                    address={shownHostAddress(host, snapshot)}
                    on={ticked.has(host.id)}
                    onToggle={() => tick(host.id)}
                  />
                ))}
              </div>
              <label className="check">
                <input type="checkbox" checked={assign} onChange={(e) => setAssign(e.target.checked)} />
                {t('install.assign')}
              </label>
              <div className="hint">{t('install.assign.hint')}</div>
              {script !== null && (
                <details className="install-details">
                  <summary>{t('install.details')}</summary>
                  <p className="muted">{t('install.details.text')}</p>
                  <pre className="mono selectable">{script}</pre>
                </details>
              )}
            </Fragment>
          )
        ) : (
          <div className="install-rows" data-testid="install-rows">
            {rows.map((row) => {
              const view = rowView(row, t);
              return (
                <div key={row.host.id} className={classNames('install-row', view.tone)} data-testid="install-row">
                  <span className="install-icon" aria-hidden="true">
                    {row.state === 'running' ? (
                      <span className="spinner" />
                    ) : view.tone === 'ok' ? (
                      <CircleCheck size={16} />
                    ) : view.tone === 'idle' ? (
                      <CircleDashed size={16} />
                    ) : (
                      <AlertTriangle size={16} />
                    )}
                  </span>
                  <span className="install-host">{shownHostTitle(row.host)}</span>
                  <span className="install-text">{view.text}</span>
                </div>
              );
            })}
          </div>
        )}
      </Modal>
      {prompt && (
        <PromptDialog
          key={`${prompt.session}:${prompt.event.id}`}
          scope="window"
          prompt={prompt.event.prompt}
          onReply={(reply) => {
            setPrompt(null);
            void api.sessionReply(prompt.session, prompt.event.id, reply).catch(() => {});
          }}
        />
      )}
    </Fragment>
  );
}

function HostTick({ title, address, on, onToggle }: { title: string; address: string; on: boolean; onToggle(): void }) {
  return (
    <label className="check install-host-row">
      <input type="checkbox" checked={on} onChange={onToggle} />
      <span>{title}</span>
      <span className="muted mono">{address}</span>
    </label>
  );
}

// A decorative loop of how key sign-in works; the real explanation is the text.
export function KeyLoginExplainer() {
  const t = useT();
  const shown = useSettings((s) => s.tips && !s.tipsSeen.includes(TIP));
  const [asked, setAsked] = useState(false);
  if (!shown && !asked) {
    return (
      <button type="button" className="link kl-how" onClick={() => setAsked(true)}>
        {t('kl.how')}
      </button>
    );
  }
  return (
    <div className="kl-demo" aria-hidden="true" data-testid="kl-demo">
      <div className="kl-stage">
        <div className="kl-node">
          <Laptop size={20} />
          <span>{t('kl.mac')}</span>
        </div>
        <div className="kl-track">
          <span className="kl-public">{t('kl.public')}</span>
          <span className="kl-sign" />
        </div>
        <div className="kl-node kl-server">
          <Server size={20} />
          <span>{t('kl.server')}</span>
          <span className="kl-in" />
        </div>
      </div>
      <ol className="kl-steps">
        <li>{t('kl.step1')}</li>
        <li>{t('kl.step2')}</li>
        <li>{t('kl.step3')}</li>
      </ol>
    </div>
  );
}
