// The new-tab page: recent connections and every host, searchable, opened with
// a click or the keyboard.
import { Clock, Folder, Plus, Search, Terminal, Users } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { formatRelativeTime, useT, visibleName } from '../../i18n';
import { classNames, EmptyState, OsLogo, shownHostAddress, shownHostTitle } from '../../kit';
import { sortHosts } from '../../stores/hosts';
import type { HostView } from '../../api';
import { useSettings } from '../../stores/settings';
import { useUi } from '../../stores/ui';
import { useVault } from '../../stores/vault';
import { useRecentHosts } from '../highlight/recent';
import { groupPaths, hostMatches } from '../../stores/host_search';
import { contributedJoinDialog } from './ContributedViews';
import { openHostTab, openLocalTab } from '../registry';

interface Card {
  host: HostView;
  at?: number;
}
interface Section {
  key: string;
  title: string;
  icon: React.ReactNode;
  cards: Card[];
}

export function newTabSections(
  hosts: HostView[],
  groups: Parameters<typeof groupPaths>[0],
  recent: { hostId: string; at: number }[],
  query: string,
  identities: Parameters<typeof hostMatches>[2],
  texts: { recent: string; ungrouped: string; hosts: string },
): Section[] {
  if (query.trim() !== '') {
    const found = hosts.filter((h) => hostMatches(h, query, identities)).sort(sortHosts);
    return found.length ? [{ key: 'found', title: texts.hosts, icon: null, cards: found.map((host) => ({ host })) }] : [];
  }
  const sections: Section[] = [];
  const recentCards = recent
    .map((e) => ({ host: hosts.find((h) => h.id === e.hostId), at: e.at }))
    .filter((c): c is { host: HostView; at: number } => c.host !== undefined)
    .sort((a, b) => (b.at ?? 0) - (a.at ?? 0))
    .slice(0, 5);
  if (recentCards.length) sections.push({ key: 'recent', title: texts.recent, icon: <Clock size={14} />, cards: recentCards });
  const groupSections: Section[] = [];
  const ungrouped = hosts.filter((h) => h.group_id === null || !groups.some((g) => g.id === h.group_id)).sort(sortHosts);
  for (const { id, path } of groupPaths(groups)) {
    const cards = hosts.filter((h) => h.group_id === id).sort(sortHosts);
    if (cards.length)
      groupSections.push({
        key: id,
        title: visibleName(path),
        icon: <Folder size={14} />,
        cards: cards.map((host) => ({ host })),
      });
  }
  if (ungrouped.length) {
    const title = recentCards.length || groupSections.length > 0 ? texts.ungrouped : texts.hosts;
    sections.push({ key: 'ungrouped', title, icon: null, cards: ungrouped.map((host) => ({ host })) });
  }
  return [...sections, ...groupSections];
}

export function NewTabPage() {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const sharing = useSettings((s) => s.sharing);
  const [joining, setJoining] = useState(false);
  const JoinDialog = contributedJoinDialog();
  const snapshot = useVault((s) => s.snapshot);
  const recent = useRecentHosts((s) => s.entries);
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(-1);
  const input = useRef<HTMLInputElement>(null);
  const body = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => input.current?.focus(), []);
  const sections = useMemo(
    () =>
      newTabSections(snapshot.hosts, snapshot.groups, recent, query, snapshot, {
        recent: t('newtab.recent'),
        ungrouped: t('newtab.ungrouped'),
        hosts: t('hosts.section'),
      }),
    [snapshot, recent, query, t],
  );
  const cards = sections.flatMap((s) => s.cards);
  useEffect(() => setSelected(query.trim() === '' ? -1 : 0), [query]);
  useEffect(() => {
    body.current?.querySelector('.nt-card.selected')?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  const open = (card: Card) => {
    openHostTab(card.host.id);
    useUi.getState().closeNewTab();
  };
  const openLocal = () => {
    openLocalTab();
    useUi.getState().closeNewTab();
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowRight') {
      e.preventDefault();
      setSelected((s) => Math.min(cards.length - 1, s + 1));
    } else if (e.key === 'ArrowUp' || e.key === 'ArrowLeft') {
      e.preventDefault();
      setSelected((s) => Math.max(0, s - 1));
    } else if (e.key === 'Enter' && cards.length > 0) {
      // As the hint promises: with nothing chosen yet, the first card shown.
      e.preventDefault();
      open(cards[selected] ?? cards[0]);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      if (query !== '') setQuery('');
      else useUi.getState().closeNewTab();
    }
  };
  let index = 0;
  return (
    <div className="newtab" data-testid="newtab">
      <div className="nt-head">
        <div className="nt-search">
          <Search size={14} />
          <input
            ref={input}
            className="input"
            placeholder={t('hosts.search')}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={onKey}
          />
        </div>
        <span className="nt-keys">{t('newtab.keys')}</span>
        <span className="spacer" />
        <button type="button" className="btn" title={t('newtab.local')} onClick={openLocal}>
          <Terminal size={14} /> {t('newtab.local')}
        </button>
        {sharing && (
          <button type="button" className="btn" data-testid="join-button" onClick={() => setJoining(true)}>
            <Users size={14} /> {t('join.button')}
          </button>
        )}
        {joining && JoinDialog && <JoinDialog onClose={() => setJoining(false)} />}
      </div>
      <div className="nt-body" ref={body}>
        {snapshot.hosts.length === 0 ? (
          <EmptyState
            icon={<Plus size={24} />}
            title={t('hosts.empty.title')}
            text={t('hosts.empty.text')}
            action={
              <button
                type="button"
                className="btn primary"
                onClick={() => {
                  const ui = useUi.getState();
                  ui.setHostPanel({ mode: 'new', groupId: null });
                  ui.closeNewTab();
                  ui.goHome('hosts');
                }}
              >
                {t('hosts.new')}
              </button>
            }
          />
        ) : query.trim() !== '' && cards.length === 0 ? (
          <p className="muted">{t('hosts.no_results', { query: query.trim() })}</p>
        ) : (
          sections.map((section) => (
            <section key={section.key} className="nt-section">
              <h3>
                {section.icon}
                {section.title} <span className="muted">{section.cards.length}</span>
              </h3>
              <div className="nt-grid">
                {section.cards.map((card) => {
                  const i = index++;
                  const os = card.host.os;
                  return (
                    <button
                      type="button"
                      key={`${section.key}:${card.host.id}`}
                      className={classNames('nt-card', i === selected && 'selected')}
                      onMouseEnter={() => setSelected(i)}
                      onClick={() => open(card)}
                    >
                      <span className="os-logo" title={os ? visibleName(os.name) : undefined}>
                        <OsLogo os={os} />
                      </span>
                      <span className="nt-card-title">{shownHostTitle(card.host)}</span>
                      <span className="nt-card-line">{shownHostAddress(card.host, snapshot)}</span>
                      <span className="nt-card-line muted">
                        {card.at !== undefined ? formatRelativeTime(card.at, locale) : os ? visibleName(os.name) : ''}
                      </span>
                    </button>
                  );
                })}
              </div>
            </section>
          ))
        )}
      </div>
    </div>
  );
}
