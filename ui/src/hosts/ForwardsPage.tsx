// Every host's port-forward rules in one place, each with its live state in the
// tab that carries it, and the editor that makes and changes them.
import {
  ArrowLeft,
  ArrowRight,
  Cable,
  Database,
  Laptop,
  Lock,
  Pencil,
  Play,
  Plus,
  Server,
  Square,
  Trash2,
  X,
} from 'lucide-react';
import { useEffect, useState } from 'react';
import { api, type HostView } from '../api';
import { userAgentPlatform } from '../api/platform';
import { useT, visibleName } from '../i18n';
import {
  classNames,
  EmptyState,
  OsLogo,
  PageSearch,
  shownHostAddress,
  shownHostTitle,
  TipCard,
  useBackClose,
  withToast,
} from '../kit';
import { sortHosts, type hostAddress } from '../stores/hosts';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { checkLocalPort, openHostTab, pollForwardStatus, startForward, stopForward, useForwardRuntime } from '../terminal';
import { groupPaths, hostMatches } from '../stores/host_search';
import {
  applyPreset,
  canSave,
  editorStart,
  entryMatches,
  isLocalAddress,
  localPortCheck,
  localPortText,
  portOf,
  PRESETS,
  ruleEntries,
  rulesOf,
  runningTab,
  inputOf,
  savedRule,
  savedRuleIn,
  takenPorts,
  saveWrites,
  stateLine,
  tabForStart,
  type EditorValues,
  type RuleEntry,
} from './forwards_logic';
import { HostForm } from './HostForm';

const POLL_MS = 2000;

export function startRuleForward(entry: RuleEntry): void {
  const ui = useUi.getState();
  const tab = tabForStart(entry.host.id, ui.tabs);
  if (tab) {
    void startForward(tab.id, entry.rule);
    return;
  }
  // A tab in the background: the user stays where they are.
  const remembered = ui.active;
  const tabId = openHostTab(entry.host.id);
  if (!tabId) return;
  void startForward(tabId, entry.rule);
  useUi.getState().activate(remembered);
}

export function stopRuleForward(entry: RuleEntry): void {
  const runtime = useForwardRuntime.getState().tabs;
  for (const [tabId, forwards] of Object.entries(runtime)) {
    if (forwards.wanted.includes(entry.rule.id)) stopForward(tabId, entry.rule.id);
  }
}

// Fetches the status of every tab with an open forward, now and every 2 s.
function useStatusPolling() {
  const polled = useForwardRuntime((s) =>
    Object.entries(s.tabs)
      .filter(([, f]) => Object.keys(f.open).length > 0)
      .map(([id]) => id)
      .join('\n'),
  );
  useEffect(() => {
    if (polled === '') return;
    const ids = polled.split('\n');
    const poll = () => ids.forEach((id) => void pollForwardStatus(id));
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => clearInterval(timer);
  }, [polled]);
}

export function ForwardsPage() {
  const t = useT();
  const hosts = useVault((s) => s.snapshot.hosts);
  const tabs = useUi((s) => s.tabs);
  const runtime = useForwardRuntime((s) => s.tabs);
  const [query, setQuery] = useState('');
  const [editing, setEditing] = useState<'new' | string | null>(null);
  // While set, the host form stands in for the editor; it gets the new host's id.
  const [adding, setAdding] = useState<((hostId: string) => void) | null>(null);
  useStatusPolling();

  const entries = ruleEntries(hosts);
  const shown = entries.filter((e) => entryMatches(e, query));
  const editingEntry = editing && editing !== 'new' ? (entries.find((e) => e.rule.id === editing) ?? null) : null;

  return (
    <div className="hosts-layout">
      <section className="page" data-testid="forwards-page">
        <header className="page-head">
          <PageSearch label={t('fwd.search')} value={query} onChange={setQuery} />
          <div className="grow" />
          <button type="button" className="btn primary" onClick={() => setEditing('new')}>
            <Plus size={15} /> {t('fwd.new')}
          </button>
        </header>
        <div className="page-body scroll">
          {entries.length > 0 && (
            <TipCard id="forwards" title={t('tip.forwards.title')}>
              {t('tip.forwards.text')}
            </TipCard>
          )}
          {shown.length > 0 ? (
            <>
              <h3 className="section-title">
                {t('fwd.title')} <span className="muted">{shown.length}</span>
              </h3>
              <div className="fwd-grid">
                {shown.map((entry) => {
                  const { rule, host } = entry;
                  const tab = runningTab(entry, tabs, runtime);
                  const live = tab ? runtime[tab.id]?.open[rule.id] : undefined;
                  const line = tab ? stateLine(entry, tab, live, t) : null;
                  const toggle = () => (tab ? stopRuleForward(entry) : startRuleForward(entry));
                  return (
                    <div
                      key={rule.id}
                      role="button"
                      tabIndex={0}
                      data-testid="fwd-card"
                      className={classNames('card', 'fwd-card', editing === rule.id && 'selected')}
                      onDoubleClick={toggle}
                      onKeyDown={(e) => e.key === 'Enter' && e.target === e.currentTarget && setEditing(rule.id)}
                    >
                      <div className={classNames('card-icon', live?.state === 'open' && 'up')}>
                        <Cable size={18} />
                      </div>
                      <div className="card-main">
                        <div className="card-title">
                          {rule.label !== '' ? visibleName(rule.label) : `localhost:${rule.local_port}`}
                          {rule.auto && <span className="chip small">{t('fwd.auto_chip')}</span>}
                        </div>
                        <div className="card-sub mono">
                          :{rule.local_port} <ArrowRight size={12} /> {rule.remote_host}:{rule.remote_port}
                        </div>
                        <div className="card-sub">{t('fwd.via', { host: shownHostTitle(host) })}</div>
                        {line && tab && (
                          <div className={classNames('fwd-state', line.tone)} data-testid="fwd-state">
                            {line.text}
                            {line.toTab && (
                              <button type="button" className="link" onClick={() => useUi.getState().activate(tab.id)}>
                                {' '}
                                {t('fwd.to_tab')}
                              </button>
                            )}
                          </div>
                        )}
                      </div>
                      <div className="card-actions" onDoubleClick={(e) => e.stopPropagation()}>
                        <button
                          type="button"
                          className="btn icon ghost"
                          title={t('common.edit')}
                          onClick={() => setEditing(rule.id)}
                        >
                          <Pencil size={14} />
                        </button>
                        {tab ? (
                          <button type="button" className="btn small" onClick={() => stopRuleForward(entry)}>
                            <Square size={12} /> {t('fwd.stop')}
                          </button>
                        ) : (
                          <button type="button" className="btn primary small" onClick={() => startRuleForward(entry)}>
                            <Play size={12} /> {t('fwd.start')}
                          </button>
                        )}
                      </div>
                    </div>
                  );
                })}
              </div>
            </>
          ) : entries.length === 0 ? (
            <EmptyState
              icon={<Cable size={24} />}
              title={t('fwd.title')}
              text={t('fwd.empty.text')}
              action={
                <button type="button" className="btn primary" onClick={() => setEditing('new')}>
                  {t('fwd.new')}
                </button>
              }
            />
          ) : (
            <EmptyState icon={<Cable size={24} />} text={t('fwd.no_results', { query: query.trim() })} />
          )}
        </div>
      </section>
      {editing !== null && (editing === 'new' || editingEntry) && (
        <ForwardEditor
          key={editing}
          entry={editingEntry}
          hosts={hosts}
          entries={entries}
          hidden={adding !== null}
          onAddHost={(picked) => setAdding(() => picked)}
          onClose={() => setEditing(null)}
        />
      )}
      {adding !== null && (
        <HostForm
          panel={{ mode: 'new', groupId: null }}
          onClose={() => setAdding(null)}
          onDelete={() => {}}
          onSaved={(host) => adding(host.id)}
        />
      )}
    </div>
  );
}

export function ForwardEditor({
  entry,
  hosts,
  entries,
  hidden = false,
  onAddHost,
  onClose,
}: {
  entry: RuleEntry | null;
  hosts: HostView[];
  entries: RuleEntry[];
  hidden?: boolean;
  onAddHost(picked: (hostId: string) => void): void;
  onClose(): void;
}) {
  const t = useT();
  const identities = useVault((s) => s.snapshot.identities);
  const [v, setV] = useState<EditorValues>(() => editorStart(entry, hosts));
  const [busy, setBusy] = useState(false);
  const [picking, setPicking] = useState(false);
  useBackClose(onClose, !hidden);

  const takenHere = useForwardRuntime((s) => s.takenHere);
  const host = hosts.find((h) => h.id === v.hostId) ?? null;
  const taken = takenPorts(entries, entry?.rule.id ?? null, takenHere);
  const check = localPortCheck(v, entries, entry?.rule.id ?? null, userAgentPlatform.isLinux, taken);
  const allowed = canSave(v, check, busy, taken);
  const local = portOf(localPortText(v, taken));
  // A port offered (not typed) is first asked about: one another app holds
  // gives way to the next free one.
  const offered = v.localEdited ? null : local;
  useEffect(() => {
    if (offered !== null) void checkLocalPort(offered);
  }, [offered]);
  const remote = portOf(v.remotePort);
  const presetName = PRESETS.find((p) => p.port === remote)?.name;
  const remoteHost = v.remoteHost.trim();

  const save = async (open: boolean) => {
    if (!allowed || !host) return;
    const rule = savedRule(v, entry?.rule.id ?? null, taken);
    setBusy(true);
    let saved: HostView | undefined;
    const done = await withToast(async () => {
      for (const write of saveWrites(entry, host, rule)) {
        const result = await api.hostSetForwards(write.hostId, write.forwards);
        if (write.hostId === host.id) saved = result;
      }
      return true;
    });
    setBusy(false);
    if (!done || !saved) return;
    if (open) {
      const started = savedRuleIn(saved, host, entry?.rule.id ?? null);
      if (started) startRuleForward({ host: saved, rule: started });
    }
    onClose();
  };
  const remove = async () => {
    if (!entry) return;
    stopRuleForward(entry);
    const rest = rulesOf(entry.host).filter((r) => r.id !== entry.rule.id);
    const done = await withToast(() => api.hostSetForwards(entry.host.id, rest.map(inputOf)));
    if (done) onClose();
  };
  const digits = (text: string) => text.replace(/\D/g, '').slice(0, 5);

  return (
    <aside
      className="fwd-editor host-panel"
      data-testid="fwd-editor"
      hidden={hidden}
      onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          if (picking) setPicking(false);
          else onClose();
        }
      }}
    >
      <div className="panel-head">
        <h2 className="grow">{t(entry ? 'fwd.edit.title' : 'fwd.new.title')}</h2>
        {entry && (
          <button type="button" className="btn icon ghost" title={t('common.delete')} onClick={() => void remove()}>
            <Trash2 size={14} />
          </button>
        )}
        <button type="button" className="btn icon ghost" title={t('common.close')} onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      {picking ? (
        <ForwardHostPicker
          hosts={hosts}
          identities={identities}
          current={v.hostId}
          onBack={() => setPicking(false)}
          onPick={(id) => {
            setV({ ...v, hostId: id });
            setPicking(false);
          }}
          onAdd={() =>
            onAddHost((id) => {
              setV((now) => ({ ...now, hostId: id }));
              setPicking(false);
            })
          }
        />
      ) : (
        <form
          className="panel-body scroll"
          onSubmit={(e) => {
            e.preventDefault();
            void save(false);
          }}
        >
          <div className={classNames('fwd-diagram', remote === null && 'idle')} aria-hidden="true">
            <div className="fwd-node">
              <Laptop size={18} />
              <span>{t('fwd.diagram.mac')}</span>
              <span className="mono">:{local ?? '—'}</span>
            </div>
            <div className="fwd-link">
              <Lock size={12} /> SSH
              <span className="fwd-packet" />
            </div>
            <div className="fwd-node">
              <Server size={18} />
              <span>{host ? shownHostTitle(host) : '…'}</span>
              <span className="dim">{t('fwd.diagram.server')}</span>
            </div>
            <div className="fwd-link second">
              <span className="fwd-packet" />
            </div>
            <div className="fwd-node">
              <Database size={18} />
              <span>{v.label.trim() || presetName || t('fwd.diagram.service')}</span>
              <span className="mono dim">
                {isLocalAddress(v.remoteHost) ? t('fwd.diagram.itself') : remoteHost}:{remote ?? '—'}
              </span>
            </div>
          </div>
          <div className="field">
            <label>{t('fwd.host')}</label>
            <button type="button" className="btn fwd-host" onClick={() => setPicking(true)}>
              {host ? (
                <>
                  <OsLogo os={host.os} size={16} /> {shownHostTitle(host)}{' '}
                  <span className="muted">{shownHostAddress(host, { identities })}</span>
                </>
              ) : (
                <>
                  {t('fwd.host.pick')} <span className="muted">{t('fwd.host.pick_hint')}</span>
                </>
              )}
            </button>
          </div>
          <div className="field">
            <label>{t('fwd.helper')}</label>
            <div className="chips">
              {PRESETS.map((preset) => (
                <button
                  key={preset.name}
                  type="button"
                  className={classNames('chip', remote === preset.port && 'active')}
                  onClick={() => setV(applyPreset(v, preset))}
                >
                  {preset.name} <span className="dim">{preset.port}</span>
                </button>
              ))}
            </div>
          </div>
          <div className="row">
            <div className="field grow">
              <label>{t('fwd.dest')}</label>
              <input
                className="input mono"
                aria-label={t('fwd.dest')}
                placeholder="localhost"
                spellCheck={false}
                value={v.remoteHost}
                onChange={(e) => setV({ ...v, remoteHost: e.target.value })}
              />
            </div>
            <div className="field port">
              <label>{t('fwd.dest_port')}</label>
              <input
                className="input mono"
                aria-label={t('fwd.dest_port')}
                inputMode="numeric"
                placeholder="5432"
                value={v.remotePort}
                onChange={(e) => setV({ ...v, remotePort: digits(e.target.value) })}
              />
            </div>
          </div>
          <div className="hint">{t('fwd.dest.hint')}</div>
          <div className="field port">
            <label>{t('fwd.local_port')}</label>
            <input
              className="input mono"
              aria-label={t('fwd.local_port')}
              inputMode="numeric"
              placeholder="5432"
              value={localPortText(v, taken)}
              onChange={(e) => setV({ ...v, localPort: digits(e.target.value), localEdited: true })}
            />
            {check.kind === 'twice' ? (
              <div className="error">{t('fwd.twice')}</div>
            ) : (
              <div className="hint">
                {check.kind === 'other'
                  ? t('fwd.other_host', { port: check.port, name: check.name })
                  : check.kind === 'privileged'
                    ? t('fwd.privileged')
                    : t('fwd.local.hint')}
              </div>
            )}
          </div>
          <div className="field">
            <label>
              {t('fwd.label')}
              <span className="dim">{` · ${t('common.optional')}`}</span>
            </label>
            <input
              className="input"
              aria-label={t('fwd.label')}
              placeholder="Postgres"
              value={v.label}
              onChange={(e) => setV({ ...v, label: e.target.value })}
            />
          </div>
          <label className="check">
            <input type="checkbox" checked={v.auto} onChange={(e) => setV({ ...v, auto: e.target.checked })} />
            {t('fwd.auto')}
          </label>
          <div className="panel-foot row">
            <button type="submit" className="btn" disabled={!allowed}>
              {t('common.save')}
            </button>
            <button type="button" className="btn primary" disabled={!allowed} onClick={() => void save(true)}>
              {t('fwd.save_open')}
            </button>
          </div>
          {/* Last, under the buttons: its length changes as the fields are typed into, and here it moves none of them. */}
          <p className="muted" data-testid="fwd-explain">
            {host && local !== null && remote !== null
              ? t('fwd.explain', { local, host: shownHostTitle(host), target: `${remoteHost || 'localhost'}:${remote}` })
              : t('fwd.explain.pending')}
          </p>
        </form>
      )}
    </aside>
  );
}

export function ForwardHostPicker({
  hosts,
  identities,
  current,
  onBack,
  onPick,
  onAdd,
}: {
  hosts: HostView[];
  identities: Parameters<typeof hostAddress>[1]['identities'];
  current: string | null;
  onBack(): void;
  onPick(id: string): void;
  onAdd(): void;
}) {
  const t = useT();
  const groups = useVault((s) => s.snapshot.groups);
  const [query, setQuery] = useState('');
  const found = hosts.filter((h) => hostMatches(h, query.trim(), { identities })).sort(sortHosts);
  const sections = [
    { id: null as string | null, title: t('fwd.host.ungrouped') },
    ...groupPaths(groups).map((g) => ({ id: g.id as string | null, title: visibleName(g.path) })),
  ]
    .map((section) => ({ ...section, hosts: found.filter((h) => h.group_id === section.id) }))
    .filter((section) => section.hosts.length > 0);
  return (
    <div className="panel-body scroll fwd-picker">
      <div className="row">
        <button type="button" className="btn icon ghost" aria-label={t('fwd.host.back')} onClick={onBack}>
          <ArrowLeft size={14} />
        </button>
        <input
          className="input grow"
          autoFocus
          aria-label={t('fwd.host.search')}
          placeholder={t('fwd.host.search')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              if (found[0]) onPick(found[0].id);
            }
          }}
        />
        <button type="button" className="btn icon ghost" title={t('hosts.new')} aria-label={t('hosts.new')} onClick={onAdd}>
          <Plus size={14} />
        </button>
      </div>
      {hosts.length === 0 ? (
        <div className="fwd-none">
          <p className="muted">{t('fwd.host.none')}</p>
          <button type="button" className="btn primary" onClick={onAdd}>
            <Plus size={14} /> {t('hosts.new')}
          </button>
        </div>
      ) : found.length === 0 ? (
        <p className="muted">{t('fwd.no_results', { query: query.trim() })}</p>
      ) : (
        sections.map((section) => (
          <div key={section.id ?? ''}>
            <div className="section-title">{section.title}</div>
            {section.hosts.map((h) => (
              <button
                key={h.id}
                type="button"
                className={classNames('fwd-pick', h.id === current && 'on')}
                onClick={() => onPick(h.id)}
              >
                <OsLogo os={h.os} size={16} />
                <span>{shownHostTitle(h)}</span>
                <span className="muted">{shownHostAddress(h, { identities })}</span>
                {rulesOf(h).length > 0 && <span className="chip small">{rulesOf(h).length}</span>}
              </button>
            ))}
          </div>
        ))
      )}
    </div>
  );
}
