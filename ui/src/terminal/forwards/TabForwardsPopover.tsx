// The forwards of one tab in the tab bar: a switch per rule of the host, the
// live state, quick actions, and a small form to add or edit a rule.
import { ArrowRight, Check, Copy, ExternalLink, Network, Pencil, Trash2 } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { api, type PortForward } from '../../api';
import { errorText, useT } from '../../i18n';
import { classNames, Switch, toastError, usePopoverDismiss, withToast } from '../../kit';
import { useUi, type TabState } from '../../stores/ui';
import { useVault } from '../../stores/vault';
import { pollForwardStatus, startForward, stopForward, useForwardRuntime, type ForwardLive } from './runtime';

export const POLL_OPEN_MS = 1500;

export const validPort = (text: string): number | null => {
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return n >= 1 && n <= 65535 ? n : null;
};

export function forwardStateText(
  t: (key: string, params?: Record<string, unknown>) => string,
  rule: PortForward,
  live: ForwardLive | undefined,
  connected: boolean,
): { text: string; tip?: string; failed?: boolean } {
  if (!connected || !live) return { text: t('fwd.state.waiting') };
  if (live.state === 'opening') return { text: t('fwd.state.opening') };
  if (live.state === 'failed') {
    if (live.error?.code === 'port_in_use') return { text: t('fwd.port_in_use'), failed: true };
    return { text: live.error ? errorText(live.error) : t('fwd.state.failed'), failed: true };
  }
  const failure = live.status?.failure;
  if (failure) {
    const code = ['refused', 'prohibited', 'timeout', 'closed', 'other'].includes(failure.code) ? failure.code : 'other';
    return {
      text: t(`fwd.failure.${code}`, { target: `${rule.remote_host}:${rule.remote_port}` }),
      tip: failure.detail ?? undefined,
      failed: true,
    };
  }
  const carried = live.status?.open ?? 0;
  return { text: carried > 0 ? t('fwd.state.carrying', { n: carried }) : t('fwd.state.open') };
}

export function TabForwardsPopover({ tab }: { tab: TabState }) {
  const t = useT();
  const host = useVault((s) => s.snapshot.hosts.find((h) => h.id === tab.hostId));
  const runtime = useForwardRuntime((s) => s.tabs[tab.id]);
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<PortForward | 'new' | null>(null);
  const anchor = useRef<HTMLSpanElement>(null);
  usePopoverDismiss(open, anchor, () => setOpen(false));
  useEffect(() => {
    if (!open) return;
    void pollForwardStatus(tab.id);
    const timer = setInterval(() => void pollForwardStatus(tab.id), POLL_OPEN_MS);
    return () => clearInterval(timer);
  }, [open, tab.id]);
  useEffect(() => {
    if (!open) setEditing(null);
  }, [open]);
  if (!host) return null;
  const rules = host.forwards ?? [];
  const wanted = runtime?.wanted ?? [];
  const live = runtime?.open ?? {};
  const openCount = Object.values(live).filter((l) => l.state === 'open').length;
  const connected = tab.status === 'connected';

  const save = async (rule: Omit<PortForward, 'id'> & { id: string | null }) => {
    const before = new Set(rules.map((r) => r.id));
    const list = rule.id === null ? [...rules, rule] : rules.map((r) => (r.id === rule.id ? rule : r));
    const saved = await withToast(() => api.hostSetForwards(host.id, list));
    if (!saved) return false;
    setEditing(null);
    const added = (saved.forwards ?? []).find((r) => !before.has(r.id));
    if (added) void startForward(tab.id, added);
    return true;
  };
  const remove = async (rule: PortForward) => {
    stopForward(tab.id, rule.id);
    await withToast(() =>
      api.hostSetForwards(
        host.id,
        rules.filter((r) => r.id !== rule.id),
      ),
    );
  };

  return (
    <span className="fwd-anchor" ref={anchor}>
      <button
        type="button"
        className={classNames('btn ghost icon small', (open || openCount > 0) && 'on')}
        title={openCount > 0 ? t('fwd.open_count', { n: openCount }) : t('fwd.title')}
        onClick={() => setOpen(!open)}
      >
        <Network size={14} />
        {openCount > 0 && <span className="fwd-badge">{openCount}</span>}
      </button>
      {open && (
        <div className="fwd-pop">
          <div className="fwd-head">
            <b>{t('fwd.title')}</b>
            {editing === null && (
              <>
                <button
                  type="button"
                  className="btn ghost small"
                  onClick={() => {
                    setOpen(false);
                    useUi.getState().goHome('forwards');
                  }}
                >
                  {t('fwd.all')}
                </button>
                {rules.length > 0 && (
                  <button type="button" className="btn ghost small" onClick={() => setEditing('new')}>
                    {t('fwd.add')}
                  </button>
                )}
              </>
            )}
          </div>
          {editing !== null ? (
            <ForwardQuickForm
              rule={editing === 'new' ? null : editing}
              rules={rules}
              onSave={save}
              onCancel={() => setEditing(null)}
            />
          ) : rules.length === 0 ? (
            <div>
              <p>{t('fwd.intro')}</p>
              <p className="muted">{t('fwd.example')}</p>
              <button type="button" className="btn primary" onClick={() => setEditing('new')}>
                {t('fwd.add_first')}
              </button>
            </div>
          ) : (
            <>
              {!connected && <p className="muted">{t('fwd.offline')}</p>}
              {rules.map((rule) => (
                <ForwardRow
                  key={rule.id}
                  rule={rule}
                  on={wanted.includes(rule.id)}
                  live={live[rule.id]}
                  connected={connected}
                  onToggle={(on) => (on ? void startForward(tab.id, rule) : stopForward(tab.id, rule.id))}
                  onEdit={() => setEditing(rule)}
                  onDelete={() => void remove(rule)}
                />
              ))}
            </>
          )}
        </div>
      )}
    </span>
  );
}

function ForwardRow(props: {
  rule: PortForward;
  on: boolean;
  live: ForwardLive | undefined;
  connected: boolean;
  onToggle(on: boolean): void;
  onEdit(): void;
  onDelete(): void;
}) {
  const t = useT();
  const { rule, live } = props;
  const [copied, setCopied] = useState(false);
  const address = `localhost:${rule.local_port}`;
  const state = props.on ? forwardStateText(t, rule, live, props.connected) : null;
  const isOpen = live?.state === 'open';
  return (
    <div className="fwd-row">
      <Switch on={props.on} label={t('fwd.toggle', { address })} onChange={props.onToggle} />
      <div className="fwd-text">
        <div>
          <span className="fwd-port">{rule.local_port}</span> {rule.label}{' '}
          {rule.auto && <span className="chip">{t('fwd.auto_chip')}</span>}
        </div>
        <div className="fwd-route">
          {address} <ArrowRight size={11} /> {rule.remote_host}:{rule.remote_port}
        </div>
        {state && (
          <div className={classNames('fwd-state', state.failed && 'failed')} title={state.tip}>
            {state.text}
          </div>
        )}
      </div>
      {isOpen && (
        <>
          <button
            type="button"
            className="btn ghost icon small"
            title={t('fwd.browser')}
            onClick={() => api.openLink(`http://${address}`).catch(toastError)}
          >
            <ExternalLink size={13} />
          </button>
          <button
            type="button"
            className="btn ghost icon small"
            title={copied ? t('common.copied') : t('fwd.copy')}
            onClick={() =>
              navigator.clipboard
                .writeText(address)
                .then(() => {
                  setCopied(true);
                  setTimeout(() => setCopied(false), 1500);
                })
                .catch(toastError)
            }
          >
            {copied ? <Check size={13} /> : <Copy size={13} />}
          </button>
        </>
      )}
      <button type="button" className="btn ghost icon small" title={t('common.edit')} onClick={props.onEdit}>
        <Pencil size={13} />
      </button>
      <button type="button" className="btn ghost icon small" title={t('common.delete')} onClick={props.onDelete}>
        <Trash2 size={13} />
      </button>
    </div>
  );
}

export function ForwardQuickForm(props: {
  rule: PortForward | null;
  rules: PortForward[];
  onSave(rule: Omit<PortForward, 'id'> & { id: string | null }): Promise<boolean>;
  onCancel(): void;
}) {
  const t = useT();
  const { rule } = props;
  const [remoteHost, setRemoteHost] = useState(rule?.remote_host ?? 'localhost');
  const [remotePort, setRemotePort] = useState(rule ? String(rule.remote_port) : '');
  const [localPort, setLocalPort] = useState(rule ? String(rule.local_port) : '');
  const [localTouched, setLocalTouched] = useState(rule !== null);
  const [label, setLabel] = useState(rule?.label ?? '');
  const [auto, setAuto] = useState(rule?.auto ?? false);
  const [busy, setBusy] = useState(false);
  const first = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => first.current?.focus(), []);
  const remote = validPort(remotePort);
  const local = validPort(localPort);
  const taken = local !== null && props.rules.some((r) => r.id !== rule?.id && r.local_port === local);
  const canSave = remote !== null && local !== null && !taken && !busy;
  const submit = async () => {
    if (!canSave) return;
    setBusy(true);
    await props.onSave({
      id: rule?.id ?? null,
      label: label.trim(),
      local_port: local!,
      remote_host: remoteHost.trim() || 'localhost',
      remote_port: remote!,
      auto,
    });
    setBusy(false);
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void submit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.nativeEvent.stopImmediatePropagation();
      e.stopPropagation();
      props.onCancel();
    }
  };
  const digits = (v: string) => v.replace(/\D/g, '');
  return (
    <div className="fwd-form" onKeyDown={onKey}>
      <div className="muted">{t('fwd.on_server')}</div>
      <input
        ref={first}
        className="input"
        aria-label={t('fwd.address')}
        placeholder="localhost"
        value={remoteHost}
        onChange={(e) => setRemoteHost(e.target.value)}
      />
      <input
        className="input"
        aria-label={t('fwd.port')}
        placeholder="5432"
        value={remotePort}
        onChange={(e) => {
          const v = digits(e.target.value);
          setRemotePort(v);
          if (!localTouched) setLocalPort(v);
        }}
      />
      <div className="muted">{t('fwd.here')}</div>
      <span>localhost:</span>
      <input
        className="input"
        aria-label={t('fwd.local_port')}
        placeholder="5432"
        value={localPort}
        onChange={(e) => {
          setLocalTouched(true);
          setLocalPort(digits(e.target.value));
        }}
      />
      {taken && <div className="fwd-state failed">{t('fwd.twice')}</div>}
      <input
        className="input"
        aria-label={t('fwd.label')}
        placeholder={t('fwd.label_placeholder')}
        value={label}
        onChange={(e) => setLabel(e.target.value)}
      />
      <label className="check">
        <input type="checkbox" checked={auto} onChange={(e) => setAuto(e.target.checked)} />
        <span>{t('fwd.auto')}</span>
      </label>
      <div className="fwd-actions">
        <button type="button" className="btn" onClick={props.onCancel}>
          {t('common.cancel')}
        </button>
        <button type="button" className="btn primary" disabled={!canSave} onClick={() => void submit()}>
          {rule ? t('common.save') : t('fwd.add')}
        </button>
      </div>
    </div>
  );
}
