// Picks the hosts to run a snippet on; each host gets a terminal tab of its own
// that types the script once its shell is ready.
import { Check, Folder, Minus, X } from 'lucide-react';
import { useLayoutEffect, useRef, useState } from 'react';
import { api, type Snippet } from '../api';
import { useT } from '../i18n';
import { OsLogo, Switch, classNames, shownHostAddress, shownHostTitle, toastError, useBackClose } from '../kit';
import { hostAddress, hostTitle, sortHosts } from '../stores/hosts';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { escapeClearsOrCloses, groupHosts, openHostTab } from '../terminal';
import { planRun } from './run_plan';

function Tick({ state }: { state: 'all' | 'some' | 'none' }) {
  return (
    <span
      className={classNames('tick', state)}
      aria-checked={state === 'all' ? true : state === 'some' ? 'mixed' : false}
      role="checkbox"
    >
      {state === 'all' ? <Check size={12} /> : state === 'some' ? <Minus size={12} /> : null}
    </span>
  );
}

export function RunSnippetPanel({ snippet: opened, onClose }: { snippet: Snippet; onClose(): void }) {
  const t = useT();
  const snapshot = useVault((s) => s.snapshot);
  const snippet = snapshot.snippets.find((s) => s.id === opened.id) ?? opened;
  const hosts = [...snapshot.hosts].sort(sortHosts);
  const hostIds = hosts.map((h) => h.id);
  const stored = snippet.targets ?? [];
  const [selected, setSelected] = useState(() => new Set(stored.filter((id) => hostIds.includes(id))));
  const [remember, setRemember] = useState(stored.length > 0);
  const [query, setQuery] = useState('');
  const search = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => search.current?.focus(), []);
  useBackClose(onClose);

  const words = query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '');
  const has = (text: string) => words.every((w) => text.toLowerCase().includes(w));
  const groups = snapshot.groups
    .map((g) => ({ group: g, members: groupHosts(g.id, snapshot.groups, snapshot.hosts) }))
    .filter((g) => g.members.length > 0 && has(g.group.name));
  const shownHosts = hosts.filter((h) => has([hostTitle(h), hostAddress(h, snapshot), ...h.tags].join('\n')));

  const toggleGroup = (members: string[]) => {
    const all = members.every((id) => selected.has(id));
    const next = new Set(selected);
    for (const id of members) {
      if (all) next.delete(id);
      else next.add(id);
    }
    setSelected(next);
  };
  const toggleHost = (id: string) => {
    const next = new Set(selected);
    if (!next.delete(id)) next.add(id);
    setSelected(next);
  };

  const run = async () => {
    const plan = planRun(hostIds, selected, remember, stored, snippet.name, Date.now());
    if (plan.hosts.length === 0) return;
    if (plan.store !== null) {
      try {
        await api.snippetTargets(snippet.id, plan.store);
        void useVault.getState().refresh();
      } catch (thrown) {
        toastError(thrown);
      }
    }
    const tabs = plan.hosts.map((id) => openHostTab(id, snippet.script, plan.group));
    const first = tabs.find((id) => id !== undefined);
    if (plan.group && first) useUi.getState().activate(first);
    onClose();
  };

  return (
    <aside className="run-panel" aria-label={t('run.title')}>
      <div className="run-panel-head">
        <h3>{t('run.title')}</h3>
        <span className="muted run-panel-name">{snippet.name}</span>
        <div className="grow" />
        <button type="button" className="btn ghost icon small" title={t('common.close')} onClick={onClose}>
          <X size={14} />
        </button>
      </div>
      <input
        ref={search}
        className="input"
        placeholder={t('run.search')}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={escapeClearsOrCloses(query, setQuery, onClose)}
      />
      <div className="run-panel-body scroll">
        {groups.length === 0 && shownHosts.length === 0 ? (
          <p className="muted">{t('run.none')}</p>
        ) : (
          <>
            {groups.length > 0 && (
              <section>
                <h4>{t('run.groups')}</h4>
                {groups.map(({ group, members }) => {
                  const count = members.filter((id) => selected.has(id)).length;
                  return (
                    <button
                      key={group.id}
                      type="button"
                      className="run-row"
                      data-group={group.id}
                      onClick={() => toggleGroup(members)}
                    >
                      <Tick state={count === members.length ? 'all' : count > 0 ? 'some' : 'none'} />
                      <Folder size={14} />
                      <span className="run-row-title">{group.name}</span>
                      <span className="muted">{t('run.group_hosts', { n: members.length })}</span>
                    </button>
                  );
                })}
              </section>
            )}
            {shownHosts.length > 0 && (
              <section>
                <h4>{t('run.hosts')}</h4>
                {shownHosts.map((h) => (
                  <button key={h.id} type="button" className="run-row" data-host={h.id} onClick={() => toggleHost(h.id)}>
                    <Tick state={selected.has(h.id) ? 'all' : 'none'} />
                    <OsLogo os={h.os} />
                    <span className="run-row-title">{shownHostTitle(h)}</span>
                    <span className="muted">{shownHostAddress(h, snapshot)}</span>
                  </button>
                ))}
              </section>
            )}
          </>
        )}
      </div>
      <div className="run-panel-foot">
        <label className="run-remember">
          <Switch on={remember} label={t('run.remember')} onChange={setRemember} />
          <span>{t('run.remember')}</span>
        </label>
        <button type="button" className="btn primary run-go" disabled={selected.size === 0} onClick={run}>
          {selected.size === 0 ? t('run.go') : t('run.go_n', { n: selected.size })}
        </button>
      </div>
    </aside>
  );
}
