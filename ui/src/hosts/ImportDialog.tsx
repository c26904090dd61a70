// Hosts found in other SSH programs on this computer, or in a file the user
// opens, added to the vault with their folders as groups.
import { Download, FileUp, Folder, KeyRound } from 'lucide-react';
import { Fragment, useEffect, useState } from 'react';
import { siTailscale } from 'simple-icons';
import { api, type HostView, type ImportResult, type ImportSource } from '../api';
import { useT, visibleName } from '../i18n';
import { classNames, Modal, toastError } from '../kit';
import { openFileDialog } from '../shell';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import {
  findTailscalePeer,
  foundAddress,
  freshIndexes,
  groupFound,
  isTailscaleHost,
  selectedHosts,
  tailscaleState,
  toggleAll,
  useTailscalePeerStore,
} from './import_logic';

export function ImportDialog({ onClose, initial }: { onClose(): void; initial?: ImportSource }) {
  const t = useT();
  const [sources, setSources] = useState<ImportSource[] | null>(null);
  const [chosen, setChosen] = useState<ImportSource | null>(initial ?? null);
  const [selected, setSelected] = useState<Set<number>>(() => (initial ? freshIndexes(initial.hosts) : new Set()));
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    api.importScan().then(
      (found) => live && setSources(found),
      (thrown) => {
        if (!live) return;
        toastError(thrown);
        setSources([]);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  const choose = (source: ImportSource) => {
    setChosen(source);
    setSelected(freshIndexes(source.hosts));
  };
  const pick = async () => {
    if (busy) return;
    let path: string | null;
    try {
      path = await openFileDialog(t('import.title'));
    } catch (thrown) {
      toastError(thrown);
      return;
    }
    if (path === null) return;
    setBusy(true);
    try {
      choose(await api.importFile(path));
    } catch (thrown) {
      toastError(thrown);
    } finally {
      setBusy(false);
    }
  };
  const submit = async () => {
    if (busy || !chosen || selected.size === 0) return;
    setBusy(true);
    let result: ImportResult;
    try {
      result = await api.importApply(selectedHosts(chosen.hosts, selected));
    } catch (thrown) {
      toastError(thrown);
      setBusy(false);
      return;
    }
    await useVault.getState().refresh();
    useUi.getState().toast('success', t('import.done', { hosts: t('hosts.count', { n: result.hosts }), keys: result.keys }));
    if (result.keys_skipped.length > 0)
      useUi.getState().toast('error', t('import.keys_skipped', { names: result.keys_skipped.join(', ') }));
    onClose();
  };

  const footer = chosen ? (
    <Fragment>
      <button type="button" className="btn" disabled={busy} onClick={() => setChosen(null)}>
        {t('import.back')}
      </button>
      <button type="submit" className="btn primary" disabled={busy || selected.size === 0}>
        {t('import.go', { n: selected.size })}
      </button>
    </Fragment>
  ) : (
    <button type="button" className="btn" onClick={onClose}>
      {t('common.cancel')}
    </button>
  );

  return (
    <Modal
      wide
      title={t('import.title')}
      icon={<Download size={18} />}
      busy={busy}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={footer}
    >
      {chosen ? (
        <Fragment>
          <div className="import-head">
            <div className="card-main">
              <strong>{t(`import.kind.${chosen.kind}`)}</strong>
              <div className="muted mono selectable">{visibleName(chosen.location)}</div>
            </div>
            {chosen.hosts.length > 0 && (
              <button type="button" className="btn small" onClick={() => setSelected((s) => toggleAll(s, chosen.hosts.length))}>
                {t('import.select_all')}
              </button>
            )}
          </div>
          {chosen.hosts.length === 0 ? (
            <p className="muted">{t('import.nothing')}</p>
          ) : (
            <div className="import-hosts scroll" data-testid="import-hosts">
              {groupFound(chosen.hosts).map((group) => (
                <Fragment key={group.folder}>
                  {group.folder !== '' && (
                    <div className="import-folder">
                      <Folder size={14} /> {visibleName(group.folder)}
                    </div>
                  )}
                  {group.rows.map(({ host, index }) => (
                    <label
                      key={index}
                      className={classNames('check', 'import-host', host.exists && 'exists')}
                      data-testid="import-host"
                    >
                      <input
                        type="checkbox"
                        checked={selected.has(index)}
                        onChange={() =>
                          setSelected((s) => {
                            const next = new Set(s);
                            if (!next.delete(index)) next.add(index);
                            return next;
                          })
                        }
                      />
                      <span className="card-main">
                        <strong>{visibleName(host.label)}</strong>
                        <span className="muted">{visibleName(foundAddress(host))}</span>
                      </span>
                      <span className="chips">
                        {host.key_name && (
                          <span
                            className={classNames('chip', !host.key_found && 'warn')}
                            title={host.key_file === null ? undefined : visibleName(host.key_file)}
                          >
                            <KeyRound size={12} />{' '}
                            {visibleName(host.key_found ? host.key_name : t('import.key_missing', { name: host.key_name }))}
                          </span>
                        )}
                        {host.password && <span className="chip">{t('import.password')}</span>}
                        {host.exists && <span className="chip dim">{t('import.exists')}</span>}
                      </span>
                    </label>
                  ))}
                </Fragment>
              ))}
            </div>
          )}
        </Fragment>
      ) : (
        <Fragment>
          {sources === null ? (
            <p className="muted row">
              <span className="spinner" /> {t('import.scanning')}
            </p>
          ) : sources.length === 0 ? (
            <p className="muted">{t('import.none')}</p>
          ) : (
            <Fragment>
              <h3 className="section-title">{t('import.found')}</h3>
              <div className="list">
                {sources.map((source) => (
                  <button
                    key={`${source.kind}:${source.location}`}
                    type="button"
                    className="card"
                    data-testid="import-source"
                    onClick={() => choose(source)}
                  >
                    <div className="card-main">
                      <div className="card-title">{t(`import.kind.${source.kind}`)}</div>
                      <div className="card-sub">{`${t('hosts.count', { n: source.hosts.length })} · ${visibleName(source.location)}`}</div>
                    </div>
                  </button>
                ))}
              </div>
            </Fragment>
          )}
          <div className="import-pick">
            <button type="button" className="btn" disabled={busy} onClick={() => void pick()}>
              <FileUp size={15} /> {t('import.pick')}
            </button>
            <div className="hint">{t('import.pick.hint')}</div>
          </div>
        </Fragment>
      )}
    </Modal>
  );
}

export function TailscaleLogo({ size = 12 }: { size?: number }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} aria-hidden="true" fill="currentColor">
      <path d={siTailscale.path} />
    </svg>
  );
}

// The chip beside a Tailscale host's title; nothing for other hosts.
export function TailscaleStatus({ host }: { host: HostView }) {
  const t = useT();
  const peers = useTailscalePeerStore((s) => s.peers);
  if (!isTailscaleHost(host)) return null;
  const peer = findTailscalePeer(host, peers);
  const state = tailscaleState(peer);
  const title = [t(`tailscale.${state}`), ...(peer?.ssh ? [t('tailscale.ssh')] : [])].join('\n');
  return (
    <span className={classNames('ts-badge', state)} title={title} data-testid="ts-badge">
      <TailscaleLogo />
      {peer?.ssh && <b>SSH</b>}
      {peer && <span className="ts-dot" />}
    </span>
  );
}
