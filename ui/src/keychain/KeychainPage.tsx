import { Check, Copy, KeyRound, Pencil, Trash2, UserRound } from 'lucide-react';
import { Fragment, useState } from 'react';
import { api, type IdentityView, type KeyView, type SecretInput } from '../api';
import { errorText, useT } from '../i18n';
import { ConfirmDialog, EmptyState, Field, Modal, OsLogo, shownHostTitle, TipCard, toastError, withToast } from '../kit';
import { SavedSecretField } from '../hosts';
import { clipboardWriteText } from '../shell';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { signedIn } from '../cloud';
import { KeyGenerateDialog, KeyImportDialog, KeyRenameDialog } from './KeyDialogs';
import { KeyInstallDialog } from './KeyInstallDialog';
import { KeySyncFacts } from './KeySyncFacts';
import { identityUseCount, keyName, keySyncChip, keyUsage, keyUseCount, publicLine } from './logic';

type Dialog =
  | { kind: 'generate' }
  | { kind: 'import' }
  | { kind: 'rename'; key: KeyView }
  | { kind: 'install'; key: KeyView }
  | { kind: 'delete-key'; key: KeyView }
  | { kind: 'sync'; key: KeyView }
  | { kind: 'identity'; identity: IdentityView | null }
  | { kind: 'delete-identity'; identity: IdentityView }
  | null;

const COPIED_MS = 1600;

export function KeychainPage() {
  const t = useT();
  const snapshot = useVault((s) => s.snapshot);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const usage = keyUsage(snapshot);
  const online = signedIn(snapshot.cloud);

  const copy = async (key: KeyView) => {
    try {
      await clipboardWriteText(publicLine(key));
    } catch (thrown) {
      toastError(thrown);
      return;
    }
    setCopied(key.id);
    setTimeout(() => setCopied((c) => (c === key.id ? null : c)), COPIED_MS);
  };
  const toggle = (id: string) =>
    setExpanded((s) => {
      const next = new Set(s);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const editHost = (hostId: string) => {
    const ui = useUi.getState();
    ui.goHome('hosts');
    ui.setHostPanel({ mode: 'edit', hostId });
  };

  return (
    <section className="page" data-testid="keychain-page">
      <header className="page-head">
        <h1>{t('keychain.title')}</h1>
        <div className="grow" />
        <button type="button" className="btn" onClick={() => setDialog({ kind: 'import' })}>
          {t('keychain.import')}
        </button>
        <button type="button" className="btn primary" onClick={() => setDialog({ kind: 'generate' })}>
          {t('keychain.generate')}
        </button>
      </header>
      <div className="page-body scroll">
        <TipCard id="keychain" title={t('tip.keychain.title')}>
          {t('tip.keychain.text')}
        </TipCard>
        <h3 className="section-title">
          {t('keychain.keys')} <span className="muted">{snapshot.keys.length}</span>
        </h3>
        {snapshot.keys.length === 0 ? (
          <EmptyState icon={<KeyRound size={24} />} text={t('keychain.keys.empty')} />
        ) : (
          <div className="list">
            {snapshot.keys.map((key) => {
              const users = usage.get(key.id) ?? [];
              const open = expanded.has(key.id);
              const chip = keySyncChip(key, online);
              return (
                <div key={key.id} className="card key-row" data-testid="key-row">
                  <div className="card-icon">
                    <KeyRound size={18} />
                  </div>
                  <div className="card-main">
                    <div className="card-title">
                      {keyName(key)} <span className="chip">{key.algorithm}</span>
                      <button
                        type="button"
                        className={chip.ok ? 'chip ok' : 'chip'}
                        data-testid="key-sync"
                        title={`${t(chip.hint)}. ${t(chip.click)}`}
                        onClick={() => setDialog({ kind: 'sync', key })}
                      >
                        {t(chip.text)}
                      </button>
                      {key.encrypted && (
                        <span className="chip" title={t(key.has_passphrase ? 'key.protected.saved' : 'key.protected.ask')}>
                          {t('key.protected')}
                        </span>
                      )}
                    </div>
                    <div className="card-sub mono selectable">{key.fingerprint}</div>
                    <div className="card-sub">
                      {t(key.origin === 'generated' ? 'key.origin.generated' : 'key.origin.imported')}
                      {' · '}
                      {users.length > 0 ? (
                        <button
                          type="button"
                          className="link"
                          title={t(open ? 'key.hosts.hide' : 'key.hosts.show')}
                          onClick={() => toggle(key.id)}
                        >
                          {t('key.used_by', { n: users.length })}
                        </button>
                      ) : (
                        t('key.unused')
                      )}
                    </div>
                    {open && (
                      <div className="key-hosts">
                        {users.map(({ host, identity }) => (
                          <button
                            key={host.id}
                            type="button"
                            className="btn ghost small"
                            title={t('key.hosts.edit')}
                            onClick={() => editHost(host.id)}
                          >
                            <OsLogo os={host.os} /> {shownHostTitle(host)}
                            {identity && (
                              <span className="muted"> {t('key.hosts.via', { name: identity.label || identity.username })}</span>
                            )}
                          </button>
                        ))}
                      </div>
                    )}
                  </div>
                  <div className="row">
                    <button type="button" className="btn small" onClick={() => void copy(key)}>
                      {copied === key.id ? <Check size={14} /> : <Copy size={14} />}{' '}
                      {t(copied === key.id ? 'common.copied' : 'key.copy_public')}
                    </button>
                    <button
                      type="button"
                      className="btn small"
                      disabled={snapshot.hosts.length === 0}
                      onClick={() => setDialog({ kind: 'install', key })}
                    >
                      {t('install.action')}
                    </button>
                    <button
                      type="button"
                      className="btn icon ghost"
                      title={t('common.rename')}
                      onClick={() => setDialog({ kind: 'rename', key })}
                    >
                      <Pencil size={14} />
                    </button>
                    <button
                      type="button"
                      className="btn icon ghost"
                      title={t('common.delete')}
                      onClick={() => setDialog({ kind: 'delete-key', key })}
                    >
                      <Trash2 size={14} />
                    </button>
                  </div>
                </div>
              );
            })}
          </div>
        )}
        <h3 className="section-title row">
          {t('keychain.identities')} <span className="muted">{snapshot.identities.length}</span>
          <div className="grow" />
          <button type="button" className="btn small" onClick={() => setDialog({ kind: 'identity', identity: null })}>
            {t('keychain.new_identity')}
          </button>
        </h3>
        {snapshot.identities.length === 0 ? (
          <EmptyState icon={<UserRound size={24} />} text={t('keychain.identities.empty')} />
        ) : (
          <div className="list">
            {snapshot.identities.map((identity) => {
              const key = snapshot.keys.find((k) => k.id === identity.key_id);
              const parts = [
                ...(identity.has_password ? [t('identity.auth.password')] : []),
                ...(key ? [`${t('identity.auth.key')}: ${keyName(key)}`] : []),
              ];
              return (
                <div key={identity.id} className="card" data-testid="identity-row">
                  <div className="card-icon">
                    <UserRound size={18} />
                  </div>
                  <div className="card-main">
                    <div className="card-title">{identity.label || identity.username}</div>
                    <div className="card-sub">
                      {[
                        identity.username,
                        parts.length > 0 ? parts.join(' + ') : t('identity.auth.none'),
                        t('hosts.count', { n: identityUseCount(identity.id, snapshot.hosts) }),
                      ].join(' · ')}
                    </div>
                  </div>
                  <div className="row">
                    <button
                      type="button"
                      className="btn icon ghost"
                      title={t('common.edit')}
                      onClick={() => setDialog({ kind: 'identity', identity })}
                    >
                      <Pencil size={14} />
                    </button>
                    <button
                      type="button"
                      className="btn icon ghost"
                      title={t('common.delete')}
                      onClick={() => setDialog({ kind: 'delete-identity', identity })}
                    >
                      <Trash2 size={14} />
                    </button>
                  </div>
                </div>
              );
            })}
          </div>
        )}
        <p className="muted foot-note">{t('keychain.local_note')}</p>
      </div>
      {dialog?.kind === 'generate' && <KeyGenerateDialog onClose={() => setDialog(null)} />}
      {dialog?.kind === 'import' && <KeyImportDialog onClose={() => setDialog(null)} />}
      {dialog?.kind === 'rename' && <KeyRenameDialog keyView={dialog.key} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'install' && <KeyInstallDialog keyView={dialog.key} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'delete-key' && <DeleteKey keyView={dialog.key} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'sync' && <KeySync keyView={dialog.key} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'identity' && <IdentityForm identity={dialog.identity} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'delete-identity' && <DeleteIdentity identity={dialog.identity} onClose={() => setDialog(null)} />}
    </section>
  );
}

// The in-use answer is information, not a danger: nothing can be deleted yet.
function InUse({ title, text, onClose }: { title: string; text: string; onClose(): void }) {
  const t = useT();
  return (
    <Modal
      title={title}
      onClose={onClose}
      onSubmit={onClose}
      footer={
        <button type="submit" className="btn primary" data-autofocus="">
          {t('common.close')}
        </button>
      }
    >
      <p>{text}</p>
    </Modal>
  );
}

export function keyInUseText(t: ReturnType<typeof useT>, users: string[], useCount: number): string {
  const n = users.length > 0 ? users.length : useCount;
  const names = users.length > 0 ? ` — ${users.join(', ')}` : '';
  return `${errorText({ code: 'in_use', message: '' })}: ${t('key.used_by', { n })}${names}.`;
}

function DeleteKey({ keyView, onClose }: { keyView: KeyView; onClose(): void }) {
  const t = useT();
  const snapshot = useVault((s) => s.snapshot);
  const count = keyUseCount(keyView.id, snapshot);
  if (count > 0) {
    const users = (keyUsage(snapshot).get(keyView.id) ?? []).map((u) => shownHostTitle(u.host));
    return <InUse title={t('key.delete.title')} text={keyInUseText(t, users, count)} onClose={onClose} />;
  }
  return (
    <ConfirmDialog
      danger
      title={t('key.delete.title')}
      text={t('key.delete.text', { name: keyView.label || keyView.fingerprint })}
      confirmLabel={t('common.delete')}
      onClose={onClose}
      onConfirm={() => {
        onClose();
        void withToast(() => api.keyDelete(keyView.id), t('key.deleted'));
      }}
    />
  );
}

// Turning sync off only needs a word of warning; turning it on gets the facts.
function KeySync({ keyView, onClose }: { keyView: KeyView; onClose(): void }) {
  const t = useT();
  const flip = () => {
    onClose();
    void withToast(() => api.keySetSync(keyView.id, !keyView.sync));
  };
  if (!keyView.sync) return <KeySyncFacts keyView={keyView} onClose={onClose} onConfirm={flip} />;
  return (
    <ConfirmDialog
      danger
      title={t('key.sync.disable.title', { name: keyName(keyView) })}
      text={t('key.sync.disable.text')}
      confirmLabel={t('key.sync.disable')}
      onClose={onClose}
      onConfirm={flip}
    />
  );
}

function DeleteIdentity({ identity, onClose }: { identity: IdentityView; onClose(): void }) {
  const t = useT();
  const hosts = useVault((s) => s.snapshot.hosts);
  const count = identityUseCount(identity.id, hosts);
  if (count > 0) {
    const text = `${errorText({ code: 'in_use', message: '' })}: ${t('hosts.count', { n: count })}.`;
    return <InUse title={t('identity.delete.title')} text={text} onClose={onClose} />;
  }
  return (
    <ConfirmDialog
      danger
      title={t('identity.delete.title')}
      text={t('identity.delete.text', { name: identity.label || identity.username })}
      confirmLabel={t('common.delete')}
      onClose={onClose}
      onConfirm={() => {
        onClose();
        void withToast(() => api.identityDelete(identity.id), t('identity.deleted'));
      }}
    />
  );
}

function IdentityForm({ identity, onClose }: { identity: IdentityView | null; onClose(): void }) {
  const t = useT();
  const keys = useVault((s) => s.snapshot.keys);
  const [username, setUsername] = useState(identity?.username ?? '');
  const [label, setLabel] = useState(identity?.label ?? '');
  const [password, setPassword] = useState<SecretInput>(
    identity?.has_password ? { action: 'keep' } : { action: 'set', value: '' },
  );
  const [keyId, setKeyId] = useState<string | null>(identity?.key_id ?? null);
  const [busy, setBusy] = useState(false);
  const blank = username.trim() === '';
  const submit = async () => {
    if (busy || blank) return;
    const sent: SecretInput =
      identity?.has_password && password.action === 'set' && password.value === '' ? { action: 'keep' } : password;
    setBusy(true);
    const saved = await withToast(
      () => api.identitySave({ id: identity?.id ?? null, label, username, password: sent, key_id: keyId }),
      t('identity.saved'),
    );
    setBusy(false);
    if (saved) onClose();
  };
  return (
    <Modal
      title={t(identity ? 'identity.edit' : 'identity.new')}
      icon={<UserRound size={18} />}
      busy={busy}
      onClose={onClose}
      onSubmit={() => void submit()}
      footer={
        <Fragment>
          <button type="button" className="btn" disabled={busy} onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={busy || blank}>
            {t('common.save')}
          </button>
        </Fragment>
      }
    >
      <Field label={t('host.username')}>
        <input
          className="input"
          data-autofocus
          aria-label={t('host.username')}
          placeholder="deploy"
          spellCheck={false}
          value={username}
          onChange={(e) => setUsername(e.target.value)}
        />
      </Field>
      <Field label={t('identity.label')} optional>
        <input
          className="input"
          aria-label={t('identity.label')}
          placeholder={username.trim()}
          value={label}
          onChange={(e) => setLabel(e.target.value)}
        />
      </Field>
      <Field label={t('host.password')} optional>
        <SavedSecretField
          saved={identity?.has_password ?? false}
          value={password}
          onChange={setPassword}
          reveal={identity ? () => api.identityPassword(identity.id) : undefined}
        />
      </Field>
      <Field label={t('host.key')} optional>
        <select
          className="input"
          aria-label={t('host.key')}
          value={keyId ?? ''}
          onChange={(e) => setKeyId(e.target.value || null)}
        >
          <option value="">{t('host.no_key')}</option>
          {keys.map((k) => (
            <option key={k.id} value={k.id}>{`${k.label || k.fingerprint} · ${k.algorithm}`}</option>
          ))}
        </select>
      </Field>
    </Modal>
  );
}
