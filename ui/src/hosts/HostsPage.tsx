import { ChevronRight, Copy, Download, Folder, Pencil, Pin, PinOff, Play, Server, Trash2 } from 'lucide-react';
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent, type RefObject } from 'react';
import { api, type Group, type HostView } from '../api';
import { useT, visibleName } from '../i18n';
import {
  ConfirmDialog,
  ContextMenu,
  EmptyState,
  OsLogo,
  PageSearch,
  TipCard,
  classNames,
  dropTarget,
  shortcutHint,
  shownHostTitle,
  startDrag,
  useDrag,
  withToast,
  type MenuEntry,
} from '../kit';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { HostLoadTile, OnlineDot, openHostTab, useHostLoadPolling } from '../terminal';
import { acceptsDrop, allTags, breadcrumb, recursiveCount, shownCards, type CatalogueEntry, type DragPayload } from './catalogue';
import { useReach, useSliced } from './sliced';
import { GroupDialog } from './GroupDialog';
import { HostForm } from './HostForm';
import { HostKeyMark } from './HostKeyMark';
import { ImportDialog, TailscaleStatus } from './ImportDialog';
import { useTailscalePeers } from './import_logic';

type Dialog =
  | { kind: 'import' }
  | { kind: 'group'; group: Group | null }
  | { kind: 'delete-host'; host: HostView }
  | { kind: 'delete-group'; group: Group }
  | null;

export function HostsPage() {
  const t = useT();
  const snapshot = useVault((s) => s.snapshot);
  const hostPanel = useUi((s) => s.hostPanel);
  const setHostPanel = useUi((s) => s.setHostPanel);
  const loadOn = useSettings((s) => s.serverStats && s.statsTiles);
  const dragOver = useDrag((s) => s.over);
  const [current, setCurrent] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [tag, setTag] = useState<string | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuEntry[] } | null>(null);

  const tags = useMemo(() => allTags(snapshot.hosts), [snapshot.hosts]);
  useEffect(() => {
    if (tag !== null && !tags.includes(tag)) setTag(null);
  }, [tag, tags]);
  useEffect(() => {
    if (current !== null && !snapshot.groups.some((g) => g.id === current)) setCurrent(null);
  }, [current, snapshot.groups]);

  useEffect(() => useTailscalePeers(snapshot.hosts), [snapshot.hosts]);

  const shown = useMemo(() => shownCards(snapshot, current, query, tag), [snapshot, current, query, tag]);
  const counts = useMemo(() => new Map(snapshot.groups.map((g) => [g.id, recursiveCount(g.id, snapshot)])), [snapshot]);
  const shownIds = loadOn ? shown.hosts.map((h) => h.id) : [];
  useHostLoadPolling(shownIds);

  const groupName = (id: string | null) =>
    id === null ? t('hosts.all') : (snapshot.groups.find((g) => g.id === id)?.name ?? '');
  const drop = (target: string | null) =>
    dropTarget<DragPayload>({
      key: `hosts:${target ?? 'root'}`,
      accepts: (payload) => acceptsDrop(target, payload, useVault.getState().snapshot),
      drop: (payload) => {
        const moved = t('hosts.moved', { name: groupName(target) });
        if (payload.kind === 'host') void withToast(() => api.hostMove(payload.data, target), moved);
        else {
          const group = useVault.getState().snapshot.groups.find((g) => g.id === payload.data);
          if (group) void withToast(() => api.groupSave({ id: group.id, name: group.name, parent_id: target }), moved);
        }
      },
    });
  const dropping = (target: string | null) => dragOver === `hosts:${target ?? 'root'}`;

  const editHost = (host: HostView) => setHostPanel({ mode: 'edit', hostId: host.id });
  const hostMenu = (event: MouseEvent, host: HostView) => {
    event.preventDefault();
    setSelected(host.id);
    setMenu({
      x: event.clientX,
      y: event.clientY,
      entries: [
        { label: t('common.connect'), icon: <Play size={14} />, onSelect: () => openHostTab(host.id) },
        { label: t('common.edit'), icon: <Pencil size={14} />, onSelect: () => editHost(host) },
        {
          label: t(host.pinned ? 'hosts.unpin' : 'hosts.pin'),
          icon: host.pinned ? <PinOff size={14} /> : <Pin size={14} />,
          onSelect: () => void withToast(() => api.hostPin(host.id, !host.pinned)),
        },
        {
          label: t('hosts.duplicate'),
          icon: <Copy size={14} />,
          onSelect: () => void withToast(() => api.hostDuplicate(host.id, t('hosts.copy_suffix')), t('hosts.duplicated')),
        },
        {
          label: t('common.delete'),
          icon: <Trash2 size={14} />,
          danger: true,
          separatorBefore: true,
          onSelect: () => setDialog({ kind: 'delete-host', host }),
        },
      ],
    });
  };
  const groupMenu = (event: MouseEvent, group: Group) => {
    event.preventDefault();
    setSelected(group.id);
    setMenu({
      x: event.clientX,
      y: event.clientY,
      entries: [
        { label: t('common.rename'), icon: <Pencil size={14} />, onSelect: () => setDialog({ kind: 'group', group }) },
        {
          label: t('common.delete'),
          danger: true,
          separatorBefore: true,
          onSelect: () => setDialog({ kind: 'delete-group', group }),
        },
      ],
    });
  };

  const cardActions = useRef<CardActions>({ select: setSelected, menu: hostMenu, edit: editHost });
  cardActions.current = { select: setSelected, menu: hostMenu, edit: editHost };
  const listKey = `${current}\n${query}\n${tag}`;
  const [reach, listEnd] = useReach(listKey);
  const reached = Math.min(shown.hosts.length, reach);
  const drawn = useSliced(reached, listKey);

  const empty = snapshot.hosts.length === 0 && snapshot.groups.length === 0;
  const trimmed = query.trim();
  const newHost = () => setHostPanel({ mode: 'new', groupId: current });
  const editing = hostPanel?.mode === 'edit' ? hostPanel.hostId : null;

  return (
    <div className="hosts-layout">
      <section className="page" data-testid="hosts-page">
        <header className="page-head">
          <PageSearch
            label={t('hosts.search')}
            value={query}
            onChange={setQuery}
            onEnter={() => {
              if (shown.hosts.length === 1) openHostTab(shown.hosts[0]!.id);
            }}
          />
          <div className="grow" />
          {/* The labels go in a narrow page; the names stay for the pointer and the reader. */}
          <button
            type="button"
            className="btn"
            aria-label={t('import.button')}
            title={t('import.button.hint')}
            onClick={() => setDialog({ kind: 'import' })}
          >
            <Download size={15} /> <span className="btn-label">{t('import.button')}</span>
          </button>
          <button
            type="button"
            className="btn"
            aria-label={t('hosts.new_group')}
            title={t('hosts.new_group')}
            onClick={() => setDialog({ kind: 'group', group: null })}
          >
            <Folder size={15} /> <span className="btn-label">{t('hosts.new_group')}</span>
          </button>
          <button type="button" className="btn primary" onClick={newHost}>
            {t('hosts.new')}
          </button>
        </header>
        <div className="page-body scroll" onClick={(e) => e.target === e.currentTarget && setSelected(null)}>
          {snapshot.hosts.length > 0 && (
            <TipCard id="hosts" title={t('tip.hosts.title')}>
              {t('tip.hosts.text', { newHost: shortcutHint('new_host'), newTab: shortcutHint('new_tab') })}
            </TipCard>
          )}
          {!shown.searching && (
            <nav className="crumbs">
              <button
                type="button"
                ref={drop(null)}
                className={classNames(current === null && 'current', dropping(null) && 'dropping')}
                onClick={() => setCurrent(null)}
              >
                {t('hosts.all')}
              </button>
              {breadcrumb(current, snapshot.groups).map((g) => (
                <span key={g.id} className="crumb-step">
                  <ChevronRight size={14} />
                  <button
                    type="button"
                    ref={drop(g.id)}
                    className={classNames(g.id === current && 'current', dropping(g.id) && 'dropping')}
                    onClick={() => setCurrent(g.id)}
                  >
                    {visibleName(g.name)}
                  </button>
                </span>
              ))}
            </nav>
          )}
          {tags.length > 0 && (
            <div className="chips">
              {tags.map((x) => (
                <button
                  key={x}
                  type="button"
                  className={classNames('chip', tag === x && 'active')}
                  onClick={() => setTag(tag === x ? null : x)}
                >
                  {visibleName(x)}
                </button>
              ))}
            </div>
          )}
          {shown.groups.length > 0 && (
            <>
              <h3 className="section-title">{t('hosts.groups')}</h3>
              <div className="grid">
                {shown.groups.map((g) => (
                  <button
                    key={g.id}
                    type="button"
                    ref={drop(g.id)}
                    data-testid="group-card"
                    className={classNames('card', selected === g.id && 'selected', dropping(g.id) && 'dropping')}
                    onMouseDown={(e) => startDrag(e, { kind: 'group', data: g.id }, { label: visibleName(g.name) })}
                    onClick={() => setSelected(g.id)}
                    onDoubleClick={() => setCurrent(g.id)}
                    onKeyDown={(e) => e.key === 'Enter' && (e.preventDefault(), setCurrent(g.id))}
                    onContextMenu={(e) => groupMenu(e, g)}
                  >
                    <div className="card-icon">
                      <Folder size={18} />
                    </div>
                    <div className="card-main">
                      <div className="card-title">{visibleName(g.name)}</div>
                      <div className="card-sub">{t('hosts.count', { n: counts.get(g.id) ?? 0 })}</div>
                    </div>
                  </button>
                ))}
              </div>
            </>
          )}
          {shown.hosts.length > 0 && (
            <>
              <h3 className="section-title">
                {t('hosts.section')} <span className="muted">{shown.hosts.length}</span>
              </h3>
              <div className="grid" aria-busy={drawn < reached}>
                {shown.entries.slice(0, drawn).map((entry) => (
                  <HostCard
                    key={entry.host.id}
                    entry={entry}
                    selected={selected === entry.host.id || editing === entry.host.id}
                    loadOn={loadOn}
                    actions={cardActions}
                  />
                ))}
              </div>
              {drawn < shown.hosts.length && <div ref={listEnd} className="list-end" aria-hidden />}
            </>
          )}
          {shown.groups.length === 0 && shown.hosts.length === 0 && (
            <EmptyState
              icon={<Server size={24} />}
              title={empty ? t('hosts.empty.title') : undefined}
              text={
                shown.searching
                  ? t('hosts.no_results', { query: trimmed !== '' ? trimmed : visibleName(tag ?? '') })
                  : empty
                    ? t('hosts.empty.text')
                    : t('hosts.empty.group')
              }
              action={
                !shown.searching && (
                  <>
                    <button type="button" className="btn primary" onClick={newHost}>
                      {t('hosts.new')}
                    </button>
                    {empty && (
                      <button type="button" className="btn" onClick={() => setDialog({ kind: 'import' })}>
                        <Download size={15} /> {t('import.empty_action')}
                      </button>
                    )}
                  </>
                )
              }
            />
          )}
        </div>
      </section>
      {hostPanel && (
        <HostForm
          key={hostPanel.mode === 'edit' ? hostPanel.hostId : `new-${hostPanel.groupId ?? ''}`}
          panel={hostPanel}
          onClose={() => setHostPanel(null)}
          onDelete={(host) => setDialog({ kind: 'delete-host', host })}
        />
      )}
      {dialog?.kind === 'import' && <ImportDialog onClose={() => setDialog(null)} />}
      {dialog?.kind === 'group' && <GroupDialog group={dialog.group} parentId={current} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'delete-host' && (
        <ConfirmDialog
          danger
          title={t('hosts.delete.title')}
          text={t('hosts.delete.text', { name: shownHostTitle(dialog.host) })}
          confirmLabel={t('common.delete')}
          onClose={() => setDialog(null)}
          onConfirm={() => {
            const host = dialog.host;
            setDialog(null);
            const panel = useUi.getState().hostPanel;
            if (panel?.mode === 'edit' && panel.hostId === host.id) setHostPanel(null);
            void withToast(() => api.hostDelete(host.id), t('hosts.deleted'));
          }}
        />
      )}
      {dialog?.kind === 'delete-group' && (
        <ConfirmDialog
          danger
          title={t('group.delete.title')}
          text={t('group.delete.text', { name: visibleName(dialog.group.name) })}
          confirmLabel={t('common.delete')}
          onClose={() => setDialog(null)}
          onConfirm={() => {
            const group = dialog.group;
            setDialog(null);
            void withToast(() => api.groupDelete(group.id));
          }}
        />
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={() => setMenu(null)} />}
    </div>
  );
}

interface CardActions {
  select(id: string): void;
  menu(event: MouseEvent, host: HostView): void;
  edit(host: HostView): void;
}

// One host card. Memoised, and handed its actions through a ref that keeps one
// identity, so a keystroke or a new slice redraws only the cards that changed.
const HostCard = memo(function HostCard({
  entry,
  selected,
  loadOn,
  actions,
}: {
  entry: CatalogueEntry;
  selected: boolean;
  loadOn: boolean;
  actions: RefObject<CardActions>;
}) {
  const t = useT();
  const host = entry.host;
  return (
    <div
      role="button"
      tabIndex={0}
      data-testid="host-card"
      className={classNames('card', selected && 'selected', loadOn && 'with-load')}
      onMouseDown={(e) => startDrag(e, { kind: 'host', data: host.id }, { label: entry.title })}
      onClick={() => actions.current.select(host.id)}
      onDoubleClick={() => openHostTab(host.id)}
      onKeyDown={(e) => e.key === 'Enter' && e.target === e.currentTarget && openHostTab(host.id)}
      onContextMenu={(e) => actions.current.menu(e, host)}
    >
      <div className="card-icon" title={host.os ? visibleName(host.os.name) : undefined}>
        <OsLogo os={host.os} />
        {loadOn && <OnlineDot hostId={host.id} />}
      </div>
      <div className="card-main">
        <div className="card-title">
          {host.pinned && <Pin size={12} aria-label={t('hosts.pinned')} />}
          {entry.title}
          <TailscaleStatus host={host} />
        </div>
        <div className="card-sub host-sub">
          <span className="host-address">{entry.address}</span>
          <HostKeyMark host={host} />
        </div>
        {host.os && <div className="card-sub dim">{visibleName(host.os.name)}</div>}
        <div className="chips">
          {host.tags
            .filter((x) => x !== 'tailscale')
            .map((x) => (
              <span key={x} className="chip small">
                {visibleName(x)}
              </span>
            ))}
        </div>
      </div>
      <div className="card-actions">
        <button
          type="button"
          className="btn icon ghost"
          title={t('common.edit')}
          onMouseDown={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            actions.current.edit(host);
          }}
        >
          <Pencil size={14} />
        </button>
        <button
          type="button"
          className="btn primary small"
          onMouseDown={(e) => e.stopPropagation()}
          onDoubleClick={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            openHostTab(host.id);
          }}
        >
          {t('common.connect')}
        </button>
      </div>
      {loadOn && <HostLoadTile hostId={host.id} />}
    </div>
  );
});
