import { Eraser, Eye, EyeOff, Pencil, Trash2, X } from 'lucide-react';
import { useEffect, useState, type KeyboardEvent } from 'react';
import { api, type HostView, type SecretInput } from '../api';
import { useT, visibleName } from '../i18n';
import { Field, PasswordInput, Segmented, TagInput, classNames, shownHostTitle, useBackClose, withToast } from '../kit';
import { hostPanelKey, type HostPanel } from '../stores/hosts';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { openHostTab, sessionOf } from '../terminal';
import {
  allTags,
  filterPort,
  formProblems,
  formValid,
  hasControl,
  hostInput,
  sharedHint,
  startValues,
  type HostFormValues,
} from './catalogue';
import { groupPaths } from '../stores/host_search';
import { AgentForwardingExplainer } from './AgentForwardingExplainer';
import { SharedCredentials, useSharedCredentials } from './SharedCredentials';
import { useHostDraft } from './host_draft';

export interface HostFormProps {
  panel: HostPanel;
  onClose(): void;
  onDelete(host: HostView): void;
  onSaved?(host: HostView): void;
}

export const REVEAL_MS = 30_000;

export function SavedSecretField({
  saved,
  value,
  onChange,
  reveal,
  placeholder,
}: {
  saved: boolean;
  value: SecretInput;
  onChange(value: SecretInput): void;
  reveal?: () => Promise<string | null>;
  placeholder?: string;
}) {
  const t = useT();
  const [shown, setShown] = useState<string | null>(null);
  // A revealed password goes back to bullets after a while, or at the next press.
  useEffect(() => {
    if (shown === null) return;
    const timer = setTimeout(() => setShown(null), REVEAL_MS);
    return () => clearTimeout(timer);
  }, [shown]);
  const toggle = async () => {
    if (shown !== null) {
      setShown(null);
      return;
    }
    try {
      const text = await reveal?.();
      if (text) setShown(text);
    } catch {
      // Nothing to show.
    }
  };
  if (saved && value.action === 'keep') {
    return (
      <div className="saved-secret">
        {shown !== null ? (
          <span className="mono selectable" data-testid="revealed-secret">
            {shown}
          </span>
        ) : (
          <span className="mono" title={t('host.password.saved')}>
            ••••••••
          </span>
        )}
        {reveal && (
          <button
            type="button"
            className="btn icon ghost"
            title={t(shown !== null ? 'password.hide' : 'password.show')}
            aria-label={t(shown !== null ? 'password.hide' : 'password.show')}
            onClick={() => void toggle()}
          >
            {shown !== null ? <EyeOff size={14} /> : <Eye size={14} />}
          </button>
        )}
        <button type="button" className="btn ghost" onClick={() => onChange({ action: 'set', value: '' })}>
          <Pencil size={14} /> {t('host.password.change')}
        </button>
        <button type="button" className="btn ghost" onClick={() => onChange({ action: 'clear' })}>
          <Eraser size={14} /> {t('host.password.remove')}
        </button>
      </div>
    );
  }
  return (
    <PasswordInput
      aria-label={t('host.password')}
      placeholder={placeholder}
      value={value.action === 'set' ? value.value : ''}
      onChange={(e) => onChange({ action: 'set', value: e.target.value })}
    />
  );
}

export function HostForm({ panel, onClose, onDelete, onSaved }: HostFormProps) {
  const t = useT();
  const snapshot = useVault((s) => s.snapshot);
  const host = panel.mode === 'edit' ? snapshot.hosts.find((h) => h.id === panel.hostId) : undefined;
  const key = hostPanelKey(panel);
  const draft = useHostDraft((s) => (s.draft?.key === key ? s.draft : null));
  const [tried, setTried] = useState(false);
  const [busy, setBusy] = useState(false);
  useBackClose(onClose);
  const shared = useSharedCredentials(host);

  const values: HostFormValues = draft
    ? draft
    : startValues(host, panel.mode === 'new' ? panel.groupId : null, snapshot.identities);
  const change = (patch: Partial<HostFormValues>) => useHostDraft.getState().setDraft({ ...values, ...patch, key });

  if (panel.mode === 'edit' && !host) return null;
  const hint = sharedHint(values, host, shared, snapshot);
  const problems = formProblems(values);
  const savedPassword = host?.auth.kind === 'inline' && host.auth.has_password;

  const save = async (connect: boolean) => {
    setTried(true);
    if (!formValid(problems) || busy) return;
    setBusy(true);
    const saved = await withToast(() => api.hostSave(hostInput(values, host)), connect ? undefined : t('host.saved'));
    setBusy(false);
    if (!saved) return;
    onSaved?.(saved);
    useHostDraft.getState().setDraft(null);
    onClose();
    if (!connect) return;
    const ui = useUi.getState();
    const tab = panel.mode === 'edit' && panel.tabId ? ui.tabs.find((x) => x.id === panel.tabId) : undefined;
    const session = tab ? sessionOf(tab.id) : undefined;
    if (tab && session && tab.status === 'closed') {
      ui.activate(tab.id);
      session.reconnect();
    } else {
      openHostTab(saved.id);
    }
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key === 'Escape') {
      event.stopPropagation();
      onClose();
    }
  };

  return (
    <form
      className="panel host-panel"
      data-testid="host-form"
      onKeyDown={onKeyDown}
      onSubmit={(e) => {
        e.preventDefault();
        void save(false);
      }}
    >
      <header className="panel-head">
        <h2>{t(host ? 'host.edit' : 'host.new')}</h2>
        <div className="grow" />
        {host && (
          <button type="button" className="btn icon ghost danger" title={t('common.delete')} onClick={() => onDelete(host)}>
            <Trash2 size={16} />
          </button>
        )}
        <button type="button" className="btn icon ghost" aria-label={t('common.close')} onClick={onClose}>
          <X size={16} />
        </button>
      </header>
      <div className="panel-body scroll">
        <div className="row">
          <div className={classNames('grow', tried && problems.address && 'invalid')}>
            <Field
              label={t('host.address')}
              hint={t('host.address.hint')}
              error={
                tried && problems.address
                  ? t(hasControl(values.address) ? 'host.address.controls' : 'host.address.hint')
                  : undefined
              }
            >
              <input
                className="input"
                aria-label={t('host.address')}
                placeholder="server.example.com"
                autoFocus={!host}
                spellCheck={false}
                value={values.address}
                onChange={(e) => change({ address: e.target.value })}
              />
            </Field>
          </div>
          <div style={{ width: 84 }} className={classNames(tried && problems.port && 'invalid')}>
            <Field label={t('host.port')}>
              <input
                className="input"
                aria-label={t('host.port')}
                inputMode="numeric"
                value={values.port}
                onChange={(e) => change({ port: filterPort(e.target.value) })}
              />
            </Field>
          </div>
        </div>
        <Field label={t('host.label')} optional hint={t('host.label.hint')}>
          <input
            className="input"
            aria-label={t('host.label')}
            placeholder={values.address.trim()}
            value={values.label}
            onChange={(e) => change({ label: e.target.value })}
          />
        </Field>
        <div className="box">
          <label>{t('host.credentials')}</label>
          <Segmented
            options={[
              { value: 'inline' as const, label: t('host.auth.inline') },
              { value: 'identity' as const, label: t('host.auth.identity') },
            ]}
            value={values.authKind}
            onChange={(authKind) => change({ authKind })}
          />
          {values.authKind === 'inline' ? (
            <>
              <Field
                label={t('host.username')}
                hint={t('host.username.hint')}
                error={tried && problems.username ? t('host.username.controls') : undefined}
              >
                <input
                  className="input"
                  aria-label={t('host.username')}
                  placeholder="root"
                  spellCheck={false}
                  value={values.username}
                  onChange={(e) => change({ username: e.target.value })}
                />
              </Field>
              <Field label={t('host.password')} hint={savedPassword ? undefined : t('host.password.hint')}>
                <SavedSecretField
                  saved={savedPassword}
                  value={values.password}
                  onChange={(password) => change({ password })}
                  reveal={host ? () => api.hostPassword(host.id) : undefined}
                />
              </Field>
              <Field label={t('host.key')}>
                <select
                  className="input"
                  aria-label={t('host.key')}
                  value={values.keyId ?? ''}
                  onChange={(e) => change({ keyId: e.target.value || null })}
                >
                  <option value="">{t('host.no_key')}</option>
                  {snapshot.keys.map((k) => (
                    <option key={k.id} value={k.id}>{`${k.label || k.fingerprint} · ${k.algorithm}`}</option>
                  ))}
                </select>
              </Field>
              {host && shared && hint && (
                <SharedCredentials
                  host={host}
                  shared={shared}
                  hint={hint}
                  onGathered={(identityId) => change({ authKind: 'identity', identityId })}
                />
              )}
            </>
          ) : snapshot.identities.length === 0 ? (
            <p className="muted">{t('host.identity.none')}</p>
          ) : (
            <Field label={t('host.identity')}>
              <select
                className="input"
                aria-label={t('host.identity')}
                value={values.identityId ?? ''}
                onChange={(e) => change({ identityId: e.target.value || null })}
              >
                {snapshot.identities.map((i) => (
                  <option key={i.id} value={i.id}>
                    {visibleName(i.label ? `${i.label} · ${i.username}` : i.username)}
                  </option>
                ))}
              </select>
            </Field>
          )}
        </div>
        <Field label={t('host.group')}>
          <select
            className="input"
            aria-label={t('host.group')}
            value={values.groupId ?? ''}
            onChange={(e) => change({ groupId: e.target.value || null })}
          >
            <option value="">{t('host.no_group')}</option>
            {groupPaths(snapshot.groups).map((g) => (
              <option key={g.id} value={g.id}>
                {visibleName(g.path)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t('host.tags')} optional>
          <TagInput
            tags={values.tags}
            known={allTags(snapshot.hosts)}
            placeholder={t('host.tags.hint')}
            onChange={(tags) => change({ tags })}
          />
        </Field>
        {(snapshot.snippets.length > 0 || values.startupId !== null) && (
          <Field label={t('host.startup')} hint={t('host.startup.hint')}>
            <select
              className="input"
              aria-label={t('host.startup')}
              value={values.startupId ?? ''}
              onChange={(e) => change({ startupId: e.target.value || null })}
            >
              <option value="">{t('host.startup.none')}</option>
              {snapshot.snippets.map((s) => (
                <option key={s.id} value={s.id}>
                  {s.package ? `${s.package} / ${s.name}` : s.name}
                </option>
              ))}
            </select>
          </Field>
        )}
        <AgentForwardingExplainer
          on={values.agentForwarding}
          onChange={(agentForwarding) => change({ agentForwarding })}
          hostName={shownHostTitle({ label: values.label.trim(), address: values.address.trim() })}
          keys={snapshot.keys}
        />
      </div>
      <footer className="panel-foot">
        <div className="grow" />
        <button type="submit" className="btn" disabled={busy}>
          {t('common.save')}
        </button>
        <button type="button" className="btn primary" disabled={busy} onClick={() => void save(true)}>
          {t('host.save_connect')}
        </button>
      </footer>
    </form>
  );
}
