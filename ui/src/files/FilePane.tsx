// One side of the file manager: header, path bar, columns, rows and drops.
import {
  ArrowUp,
  ChevronDown,
  ChevronUp,
  File,
  FileSymlink,
  Folder,
  FolderSymlink,
  Home,
  Laptop,
  RefreshCw,
  Server,
} from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode, type RefObject } from 'react';
import { useT } from '../i18n';
import { classNames, dropTarget, startDrag, useDrag } from '../kit';
import { useSettings } from '../stores/settings';
import {
  cellText,
  columnOrder,
  columnWidth,
  FILE_COLUMN_WIDTHS,
  gridTemplate,
  longestDates,
  nextSort,
  reorderColumns,
  resizeColumns,
  UNMEASURED_WIDTH,
  visibleColumns,
  withDefaultWidths,
  type ColumnId,
  type FileEntry,
  type Side,
  type SortRecord,
} from './entries';
import { PARENT_ROW, parentPath, shownPath } from './paths';
import { canGoUp, clickRow } from './pane_state';
import type { PaneHandle } from './use_pane_state';

export interface RowsDrag {
  kind: 'fm-rows';
  tabId: string;
  side: Side;
}
interface ColumnDrag {
  kind: 'fm-column';
  tabId: string;
  side: Side;
  column: ColumnId;
}
type PaneDrop = RowsDrag | ColumnDrag | { kind: 'files'; paths: string[] };

export interface FilePaneProps {
  tabId: string;
  side: Side;
  title: string;
  pane: PaneHandle;
  active: boolean;
  available: boolean;
  unavailableText: string;
  onActivate(): void;
  onOpen(entry: FileEntry): void;
  onMenu(event: MouseEvent, entry: FileEntry | null): void;
  onDropFrom(source: Side, target: string | null): void;
  onDropFiles(paths: string[], target: string | null): void;
  takesFiles: boolean;
  sort: SortRecord;
  onSort(sort: SortRecord): void;
  extra?: ReactNode;
}

const COLUMN_TITLES: Record<ColumnId, string> = {
  size: 'files.size',
  modified: 'files.modified',
  type: 'files.type',
  perms: 'files.perms',
};
const SORTABLE: Partial<Record<ColumnId | 'name', SortRecord['key']>> = { name: 'name', size: 'size', modified: 'modified' };

// The Modified column's width when the user has set none: the usual one, or
// what this locale's longest date needs in the cell's own font when that is
// more (fonts differ between systems). Measured once per locale, not per row.
function useDateWidth(root: RefObject<HTMLDivElement | null>, locale: string): number {
  const [width, setWidth] = useState(FILE_COLUMN_WIDTHS.modified);
  useLayoutEffect(() => {
    const element = root.current;
    if (!element) return;
    const probe = document.createElement('span');
    probe.className = 'file-date';
    probe.style.cssText = 'position: absolute; visibility: hidden; overflow: visible; width: auto;';
    element.appendChild(probe);
    let widest = 0;
    for (const text of longestDates(locale)) {
      probe.textContent = text;
      widest = Math.max(widest, probe.getBoundingClientRect().width);
    }
    probe.remove();
    setWidth(Math.max(FILE_COLUMN_WIDTHS.modified, Math.ceil(widest)));
  }, [root, locale]);
  return width;
}

function RowIcon({ entry }: { entry: FileEntry }) {
  const link = entry.kind === 'symlink';
  if (entry.is_dir) return link ? <FolderSymlink size={15} /> : <Folder size={15} />;
  return link ? <FileSymlink size={15} /> : <File size={15} />;
}

export function FilePane(props: FilePaneProps) {
  const { tabId, side, title, pane, active, available, sort } = props;
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const parentRowSetting = useSettings((s) => s.filesParentRow);
  const columnSetting = useSettings((s) => s.fileColumns[side]);
  const { state, setState, show } = pane;
  const root = useRef<HTMLDivElement>(null);
  const dateWidth = useDateWidth(root, locale);
  const columns = useMemo(() => withDefaultWidths(columnSetting, { modified: dateWidth }), [columnSetting, dateWidth]);
  const list = useRef<HTMLDivElement>(null);
  const nameHeader = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(UNMEASURED_WIDTH);
  const dragOver = useDrag((s) => s.over);
  const dropKey = `fm:${tabId}:${side}`;

  useLayoutEffect(() => {
    const element = root.current;
    if (!element || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const visible = visibleColumns(columns, width);
  const upEnabled = available && canGoUp(state);
  const parentShown = parentRowSetting && upEnabled;

  useEffect(() => {
    if (state.cursor === null) return;
    const row = list.current?.querySelector<HTMLElement>('.file-row.cursor');
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [state.cursor]);

  const accepts = (p: PaneDrop | null): boolean => {
    if (!available || !p) return false;
    if (p.kind === 'files') return props.takesFiles;
    if (p.kind === 'fm-rows') return p.tabId === tabId && p.side !== side;
    return false;
  };
  const drop = (target: string | null) => (p: PaneDrop | null) => {
    if (!p) return;
    if (p.kind === 'files') props.onDropFiles(p.paths, target);
    else if (p.kind === 'fm-rows') props.onDropFrom(p.side, target);
  };

  const goUp = () => {
    if (upEnabled && state.dir) void show(parentPath(state.dir), state.dir);
  };
  const goHome = async () => {
    if (!(await show('~'))) await show('.');
  };

  const writeColumns = (next: Partial<{ order: string[]; widths: Record<string, number> }>) => {
    const all = useSettings.getState().fileColumns;
    const mine = all[side];
    useSettings.getState().set({ fileColumns: { ...all, [side]: { ...mine, ...next } } });
  };

  const startResize = (event: MouseEvent, index: number) => {
    event.stopPropagation();
    event.preventDefault();
    const startX = event.clientX;
    const start: Partial<Record<ColumnId, number>> = {};
    for (const id of visible) start[id] = columnWidth(columns, id);
    const nameWidth = nameHeader.current?.getBoundingClientRect().width ?? 138;
    const onMove = (e: globalThis.MouseEvent) => {
      const widths = resizeColumns(start, visible, index, e.clientX - startX, nameWidth);
      const current = useSettings.getState().fileColumns[side];
      writeColumns({ widths: { ...current.widths, ...widths } });
    };
    const onUp = () => {
      window.removeEventListener('mousemove', onMove, true);
      window.removeEventListener('mouseup', onUp, true);
    };
    window.addEventListener('mousemove', onMove, true);
    window.addEventListener('mouseup', onUp, true);
  };

  const header = (id: ColumnId | 'name', index: number) => {
    const key = SORTABLE[id];
    const label = t(id === 'name' ? 'files.name' : COLUMN_TITLES[id]);
    const sorted = key !== undefined && sort.key === key;
    const chevron = sorted ? sort.desc ? <ChevronDown size={12} /> : <ChevronUp size={12} /> : null;
    const content = key ? (
      <button type="button" className="fm-col-sort" onClick={() => props.onSort(nextSort(sort, key))}>
        {label}
        {chevron}
      </button>
    ) : (
      <span>{label}</span>
    );
    if (id === 'name') {
      return (
        <div key="name" ref={nameHeader} className={classNames('fm-col', 'fm-col-name', sorted && 'sorted')}>
          {content}
        </div>
      );
    }
    const colKey = `fm-col:${tabId}:${side}:${id}`;
    return (
      <div
        key={id}
        data-col={id}
        className={classNames('fm-col', 'fm-col-cell', sorted && 'sorted', dragOver === colKey && 'over')}
        ref={dropTarget<PaneDrop | null>({
          key: colKey,
          accepts: (p) => p?.kind === 'fm-column' && p.tabId === tabId && p.side === side && p.column !== id,
          drop: (p) => {
            if (p?.kind !== 'fm-column') return;
            writeColumns({ order: reorderColumns(columnOrder(columns), p.column, id) });
          },
        })}
        onMouseDown={(e) => {
          if ((e.target as HTMLElement).closest('.fm-col-grip')) return;
          startDrag(e, { kind: 'fm-column', tabId, side, column: id } satisfies ColumnDrag, { label });
        }}
      >
        <span className="fm-col-grip" onMouseDown={(e) => startResize(e, index)} />
        {content}
      </div>
    );
  };

  const onRowDown = (event: MouseEvent, entry: FileEntry) => {
    if (event.shiftKey || event.ctrlKey || event.metaKey) return;
    const marked = state.selected.has(entry.path);
    const label = marked && state.selected.size > 1 ? t('files.selected', { n: state.selected.size }) : shownPath(entry.name);
    startDrag(event, { kind: 'fm-rows', tabId, side } satisfies RowsDrag, {
      label,
      onStart: () => {
        if (!marked) setState((s) => ({ ...s, cursor: entry.path, anchor: entry.path, selected: new Set() }));
      },
    });
  };

  const rowClick = (event: MouseEvent, entry: FileEntry) => {
    event.stopPropagation();
    props.onActivate();
    setState((s) => clickRow(s, entry.path, { ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey }));
  };

  const count = state.selected.size;
  const gridStyle = { '--fm-grid': gridTemplate(columns, visible) } as React.CSSProperties;
  let body: ReactNode;
  if (!available) body = <div className="side-note">{props.unavailableText}</div>;
  else if (state.dir === null) body = state.error ? null : <div className="side-note">{t('files.loading')}</div>;
  else
    body = (
      <>
        {parentShown && (
          <div
            className={classNames('file-row', 'dir', 'parent', state.cursor === PARENT_ROW && 'cursor')}
            title={t('files.up')}
            onClick={(e) => {
              e.stopPropagation();
              props.onActivate();
              setState((s) => ({ ...s, cursor: PARENT_ROW, selected: new Set(), anchor: null }));
            }}
            onDoubleClick={goUp}
            onContextMenu={(e) => {
              e.preventDefault();
              e.stopPropagation();
              props.onMenu(e, null);
            }}
          >
            <span className="file-icon">
              <ArrowUp size={14} />
            </span>
            <span className="file-name">..</span>
          </div>
        )}
        {state.entries.length === 0 && <div className="side-note">{t('files.empty')}</div>}
        {state.entries.map((entry) => {
          const rowKey = `fm-row:${tabId}:${side}:${entry.path}`;
          return (
            <div
              key={entry.path}
              data-path={entry.path}
              className={classNames(
                'file-row',
                entry.is_dir && 'dir',
                state.selected.has(entry.path) && 'selected',
                state.cursor === entry.path && 'cursor',
                dragOver === rowKey && 'drop-into',
              )}
              ref={entry.is_dir ? dropTarget<PaneDrop | null>({ key: rowKey, accepts, drop: drop(entry.path) }) : undefined}
              onMouseDown={(e) => onRowDown(e, entry)}
              onClick={(e) => rowClick(e, entry)}
              onDoubleClick={() => props.onOpen(entry)}
              onContextMenu={(e) => {
                e.preventDefault();
                e.stopPropagation();
                props.onActivate();
                props.onMenu(e, entry);
              }}
            >
              <span className="file-icon">
                <RowIcon entry={entry} />
              </span>
              <span className="file-name" title={shownPath(entry.name)}>
                {shownPath(entry.name)}
              </span>
              {visible.map((id) => {
                const cell = cellText(entry, id, t, locale);
                return (
                  <span key={id} className={`file-${id === 'modified' ? 'date' : id}`} title={cell.title}>
                    {cell.text}
                  </span>
                );
              })}
            </div>
          );
        })}
      </>
    );

  return (
    <div
      ref={(element) => {
        root.current = element as HTMLDivElement | null;
        dropTarget<PaneDrop | null>({ key: dropKey, accepts, drop: drop(null) })(element);
      }}
      className={classNames('fm-pane', active && 'active', dragOver === dropKey && 'dropping')}
      data-side={side}
      style={gridStyle}
      onMouseDown={props.onActivate}
    >
      <div className="fm-head">
        <span className="fm-where">
          {side === 'local' ? <Laptop size={14} /> : <Server size={14} />}
          <span>{title}</span>
        </span>
        <span className="grow" />
        {props.extra}
        <button
          type="button"
          className="btn ghost icon small"
          title={t('files.home')}
          disabled={!available}
          onClick={() => void goHome()}
        >
          <Home size={14} />
        </button>
        <button
          type="button"
          className="btn ghost icon small"
          title={t('files.refresh')}
          disabled={!available || state.dir === null}
          onClick={() => state.dir && void show(state.dir)}
        >
          <RefreshCw size={14} className={classNames(state.loading && 'spin')} />
        </button>
      </div>
      <div className="path-bar">
        <button type="button" className="btn ghost icon small" title={t('files.up')} disabled={!upEnabled} onClick={goUp}>
          <ArrowUp size={14} />
        </button>
        <input
          className="input mono"
          aria-label={t('files.path')}
          disabled={!available}
          value={state.draft}
          spellCheck={false}
          onChange={(e) => {
            const draft = e.target.value;
            setState((s) => ({ ...s, draft, typing: true }));
          }}
          onBlur={() => setState((s) => ({ ...s, typing: false }))}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              setState((s) => ({ ...s, typing: false }));
              const path = state.draft.trim();
              // The folder shown, as it reads: its exact path, which may not.
              if (state.dir !== null && path === shownPath(state.dir)) void show(state.dir);
              else if (path !== '') void show(path);
            } else if (e.key === 'Escape') {
              e.preventDefault();
              e.stopPropagation();
              setState((s) => ({ ...s, draft: shownPath(s.dir ?? ''), typing: false }));
              e.currentTarget.blur();
              root.current?.closest<HTMLElement>('.fm')?.focus();
            }
          }}
        />
      </div>
      {state.error && available && <div className="files-error selectable">{state.error}</div>}
      <div className="fm-cols">
        <span />
        {header('name', -1)}
        {visible.map((id, index) => header(id, index))}
      </div>
      <div
        ref={list}
        className="fm-list scroll"
        onClick={() => {
          props.onActivate();
          setState((s) => (s.selected.size === 0 ? s : { ...s, selected: new Set() }));
        }}
        onContextMenu={(e) => {
          e.preventDefault();
          props.onActivate();
          props.onMenu(e, null);
        }}
      >
        {body}
      </div>
      <div className="fm-foot">
        {count > 0 ? t('files.selected', { n: count }) : t('files.items', { n: state.entries.length })}
      </div>
    </div>
  );
}
