import { FolderOpen, LayoutGrid, Plus, Search, Share2, SquareTerminal, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { AgentsMark, AgentsPanel } from '../agents';
import { useT, visibleName } from '../i18n';
import { ActionMenu, classNames, startDrag, type MenuEntry } from '../kit';
import { isLocalTab } from '../stores/hosts';
import { useSettings } from '../stores/settings';
import { TabForwardsPopover, tabOps } from '../terminal';
import { useUi, type TabState } from '../stores/ui';
import { UpdateDialog, UpdatePill } from '../updates';
import { AccountMenu, ChangeEmailDialog } from '../cloud';
import { closeGuest, ShareMark, SharePanel } from '../share';
import { RenameTabDialog } from './RenameTabDialog';
import { reorderStep } from './reorder';
import { tabMenuEntries } from './tab_menu';
import { WindowControls } from './WindowControls';

type Item = { kind: 'tab'; tab: TabState } | { kind: 'group'; id: string; title: string; members: TabState[] };

// Run-group members show as one item at the place of the group's first member.
export function stripItems(tabs: TabState[]): Item[] {
  const items: Item[] = [];
  const groups = new Map<string, Item & { kind: 'group' }>();
  for (const tab of tabs) {
    if (!tab.group) {
      items.push({ kind: 'tab', tab });
      continue;
    }
    const group = groups.get(tab.group.id);
    if (group) group.members.push(tab);
    else {
      const item = { kind: 'group' as const, id: tab.group.id, title: tab.group.title, members: [tab] };
      groups.set(tab.group.id, item);
      items.push(item);
    }
  }
  return items;
}

export function groupDot(members: TabState[]): TabState['status'] {
  if (members.some((m) => m.status === 'connecting')) return 'connecting';
  if (members.every((m) => m.status === 'closed')) return 'closed';
  return 'connected';
}

const stop = (event: MouseEvent) => event.stopPropagation();

function CloseButton({ label, onClose }: { label: string; onClose(): void }) {
  return (
    <button type="button" className="tab-close" aria-label={label} title={label} onMouseDown={stop} onClick={onClose}>
      <X size={13} />
    </button>
  );
}

interface DragState {
  id: string;
  offset: number;
  x: number;
}

// Reordering by dragging: the dragged item follows the pointer inside the
// strip, and the tab list is reordered whenever its centre passes a neighbour's.
function useTabDrag(strip: React.RefObject<HTMLDivElement | null>) {
  const [dragging, setDragging] = useState<string | null>(null);
  const apply = useRef<(() => void) | null>(null);
  const tabs = useUi((s) => s.tabs);

  const element = (id: string) => strip.current?.querySelector<HTMLElement>(`[data-tab="${CSS.escape(id)}"]`) ?? null;

  // The tab list changed under the pointer: put the item back under it before paint.
  useLayoutEffect(() => {
    apply.current?.();
  }, [tabs]);

  const press = (event: MouseEvent, id: string) => {
    const item = element(id);
    if (!item || !strip.current) return;
    const state: DragState = { id, offset: event.clientX - item.getBoundingClientRect().left, x: event.clientX };
    const offsetFn = () => {
      const el = element(state.id);
      const box = strip.current?.getBoundingClientRect();
      if (!el || !box) return;
      el.style.transform = '';
      const rect = el.getBoundingClientRect();
      const wanted = Math.max(box.left, Math.min(state.x - state.offset, box.right - rect.width));
      el.style.transform = `translateX(${wanted - rect.left}px)`;
    };
    startDrag(
      event,
      { kind: 'tab', data: id },
      {
        onStart: () => {
          setDragging(id);
          apply.current = offsetFn;
        },
        onMove: (x) => {
          state.x = x;
          offsetFn();
          const el = element(id);
          if (!el || !strip.current) return;
          const rect = el.getBoundingClientRect();
          const items = [...strip.current.querySelectorAll<HTMLElement>('[data-tab]')].map((node) => {
            const box = node.getBoundingClientRect();
            return { id: node.dataset.tab!, centre: box.left + box.width / 2 };
          });
          const step = reorderStep(items, id, rect.left + rect.width / 2);
          if (step) useUi.getState().moveTab(id, step.to, step.after);
        },
        onEnd: () => {
          apply.current = null;
          const el = element(id);
          if (el) el.style.transform = '';
          setDragging(null);
        },
      },
    );
  };
  return { dragging, press };
}

function Tools({ tab }: { tab: TabState }) {
  const t = useT();
  const agents = useSettings((s) => s.agents);
  const patch = (fields: Partial<TabState>) => useUi.getState().patchTab(tab.id, fields);
  const tool = (key: string, on: boolean, icon: ReactNode, action: () => void) => (
    <button
      key={key}
      type="button"
      className={classNames('btn ghost icon small', on && 'on')}
      title={t(key)}
      aria-label={t(key)}
      aria-pressed={on}
      onClick={action}
    >
      {icon}
    </button>
  );
  return (
    <div className="tools" data-testid="tab-tools">
      {tool('term.tools.find', tab.searchOpen, <Search size={15} />, () => patch({ searchOpen: !tab.searchOpen }))}
      {!isLocalTab(tab) && tool('term.tools.files', tab.files, <FolderOpen size={15} />, () => patch({ files: !tab.files }))}
      {tool('term.tools.snippets', tab.side === 'snippets', <SquareTerminal size={15} />, () =>
        patch({ side: tab.side === 'snippets' ? null : 'snippets' }),
      )}
      {!isLocalTab(tab) && <TabForwardsPopover tab={tab} />}
      {!isLocalTab(tab) && <SharePanel key={tab.id} tab={tab} />}
      {agents && <AgentsPanel key={tab.id} tab={tab} />}
    </div>
  );
}

export function TabBar() {
  const t = useT();
  const tabs = useUi((s) => s.tabs);
  const guests = useUi((s) => s.guests);
  const active = useUi((s) => s.active);
  const newTab = useUi((s) => s.newTab);
  const groupFocus = useUi((s) => s.groupFocus);
  const strip = useRef<HTMLDivElement>(null);
  const { dragging, press } = useTabDrag(strip);
  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuEntry[] } | null>(null);
  const [renaming, setRenaming] = useState<TabState | null>(null);
  const ui = useUi.getState;
  const activeTab = tabs.find((tab) => tab.id === active);
  // With more tabs than the strip holds, the one made active scrolls into sight.
  useEffect(() => {
    strip.current?.querySelector('[role="tab"][aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [active, tabs.length]);

  const pressTab = (event: MouseEvent, activateId: string, dragId: string) => {
    if (event.button !== 0) return;
    // The tab is no field: without this the press would take the keyboard
    // back from the terminal the activation has just given it to.
    event.preventDefault();
    ui().activate(activateId);
    press(event, dragId);
  };

  const renderTab = (tab: TabState) => (
    <div
      key={tab.id}
      role="tab"
      aria-selected={active === tab.id}
      className={classNames('tab', active === tab.id && 'active', dragging === tab.id && 'dragging')}
      title={visibleName(tab.title)}
      data-tab={tab.id}
      onMouseDown={(event) => pressTab(event, tab.id, tab.id)}
      onAuxClick={(event) => event.button === 1 && tabOps.closeTab(tab.id)}
      onContextMenu={(event) => {
        event.preventDefault();
        setMenu({ x: event.clientX, y: event.clientY, entries: tabMenuEntries(tab, ui().tabs, t, setRenaming) });
      }}
    >
      <span className={classNames('dot', tab.status, tab.checking && 'checking', tab.reconnect !== null && 'waiting')} />
      <span className="tab-title">{visibleName(tab.title)}</span>
      <ShareMark tabId={tab.id} />
      <AgentsMark tabId={tab.id} />
      <CloseButton label={t('tab.close')} onClose={() => tabOps.closeTab(tab.id)} />
    </div>
  );

  const renderGroup = (item: Item & { kind: 'group' }) => {
    const first = item.members[0];
    const done = item.members.filter((m) => m.runState === 'done').length;
    const n = item.members.length;
    return (
      <div
        key={`group:${item.id}`}
        role="tab"
        aria-selected={item.members.some((m) => m.id === active)}
        className={classNames(
          'tab',
          'group',
          item.members.some((m) => m.id === active) && 'active',
          dragging === first.id && 'dragging',
        )}
        title={visibleName(item.title)}
        data-tab={first.id}
        data-group={item.id}
        onMouseDown={(event) => {
          const focus = groupFocus[item.id];
          const target = focus && item.members.some((m) => m.id === focus) ? focus : first.id;
          pressTab(event, target, first.id);
        }}
        onContextMenu={(event) => event.preventDefault()}
      >
        <span className={classNames('dot', groupDot(item.members))} />
        <span className="tab-title">{visibleName(item.title)}</span>
        <span className={classNames('tab-count', done === n && 'all')}>{`${done}/${n}`}</span>
        <CloseButton label={t('tab.close')} onClose={() => item.members.forEach((m) => tabOps.closeTab(m.id))} />
      </div>
    );
  };

  return (
    <header className="titlebar" data-testid="titlebar" data-kelvo-drag-region="">
      <span className="titlebar-name" data-testid="titlebar-title">
        Kelvo
      </span>
      <div className="tabs" role="tablist" ref={strip}>
        <button
          type="button"
          role="tab"
          aria-selected={active === 'home'}
          className={classNames('tab', 'pinned', active === 'home' && 'active')}
          data-testid="tab-home"
          onMouseDown={() => ui().activate('home')}
        >
          <LayoutGrid size={14} />
          <span className="tab-title">{t('tab.home')}</span>
        </button>
        {stripItems(tabs).map((item) => (item.kind === 'tab' ? renderTab(item.tab) : renderGroup(item)))}
        {guests.map((guest) => {
          const title = guest.title !== '' ? guest.title : t('guest.tab');
          return (
            <div
              key={guest.id}
              role="tab"
              aria-selected={active === guest.id}
              className={classNames('tab', 'guest', active === guest.id && 'active')}
              data-guest={guest.id}
              title={title}
              onMouseDown={(event) => event.button === 0 && ui().activate(guest.id)}
              onAuxClick={(event) => event.button === 1 && closeGuest(guest.id)}
            >
              <Share2 size={14} />
              <span className="tab-title">{title}</span>
              <CloseButton label={t('guest.leave')} onClose={() => closeGuest(guest.id)} />
            </div>
          );
        })}
        {newTab ? (
          <div
            role="tab"
            aria-selected={active === 'new'}
            className={classNames('tab', active === 'new' && 'active')}
            data-testid="tab-new"
            onMouseDown={(event) => event.button === 0 && ui().activate('new')}
            onAuxClick={(event) => event.button === 1 && ui().closeNewTab()}
          >
            <Plus size={14} />
            <span className="tab-title">{t('newtab.title')}</span>
            <CloseButton label={t('tab.close')} onClose={() => ui().closeNewTab()} />
          </div>
        ) : (
          <button
            type="button"
            className="tab-add"
            title={t('newtab.open')}
            aria-label={t('newtab.open')}
            onClick={() => ui().openNewTab()}
          >
            <Plus size={15} />
          </button>
        )}
      </div>
      <div className="titlebar-drag" data-testid="titlebar-drag" data-kelvo-drag-region="" />
      {activeTab && <Tools tab={activeTab} />}
      <UpdatePill />
      <AccountMenu />
      <WindowControls />
      {menu && <ActionMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={() => setMenu(null)} />}
      {renaming && (
        <RenameTabDialog
          tab={renaming}
          onDone={(title) => {
            if (title !== null) tabOps.renameTab(renaming.id, title);
            setRenaming(null);
          }}
        />
      )}
      <UpdateDialog />
      <ChangeEmailDialog />
    </header>
  );
}
