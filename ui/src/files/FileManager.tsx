// The two-pane file manager of an SSH tab: this computer on the left, the
// tab's server on the right.
import {
  Copy,
  Edit3,
  ExternalLink,
  FolderOpen,
  FolderPlus,
  KeyRound,
  Pencil,
  RefreshCw,
  SquareTerminal,
  Trash2,
  Upload,
  Download,
  AppWindow,
} from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { api, toAppError, type AppError } from '../api';
import { errorText, useT, visibleName } from '../i18n';
import { ActionMenu, ConfirmDialog, Modal, TipCard, type MenuEntry } from '../kit';
import { clipboardWriteText } from '../shell';
import { useSettings } from '../stores/settings';
import { useUi, type TabState } from '../stores/ui';
import { sessionOf } from '../terminal';
import { liveSessionOf } from './live_session';
import { FileDropDemo } from './editor/FileDropDemo';
import { deleteText, NameDialog, OpenWithDialog, PermissionsDialog } from './dialogs';
import type { FileEntry, Side } from './entries';
import { discardExternalFile, openExternal, useExternalFiles } from './external';
import { FilePane } from './FilePane';
import {
  actionsEnabled,
  EDITOR_MAX_BYTES,
  managerKey,
  menuItems,
  startRemotePane,
  type MenuId,
  type PaneAction,
  type PaneContext,
} from './manager_logic';
import { localEntries, localFiles, remoteFiles, type PaneOps } from './pane_ops';
import { canGoUp, cursorAfterRemove, paneTargets } from './pane_state';
import { parentPath, pathText, shownPath, slashParent } from './paths';
import { onRemoteFileSaved } from './saved';
import { queueTransfers, TransferDialogs, TransferRows } from './transfer_slot';
import { usePaneState, type PaneHandle } from './use_pane_state';

type Dialog =
  | { kind: 'rename'; side: Side; entry: FileEntry }
  | { kind: 'folder'; side: Side }
  | { kind: 'delete'; side: Side; rows: FileEntry[] }
  | { kind: 'perms'; side: Side; rows: FileEntry[] }
  | { kind: 'openwith'; side: Side; entry: FileEntry }
  | { kind: 'external' };

const MENU_ICONS: Record<MenuId, ReactNode> = {
  open: <FolderOpen size={14} />,
  edit: <Edit3 size={14} />,
  open_with: <AppWindow size={14} />,
  copy: <Copy size={14} />,
  copy_path: <Copy size={14} />,
  rename: <Pencil size={14} />,
  permissions: <KeyRound size={14} />,
  delete: <Trash2 size={14} />,
  new_folder: <FolderPlus size={14} />,
  refresh: <RefreshCw size={14} />,
};

const other = (side: Side): Side => (side === 'local' ? 'remote' : 'local');

export function FileManager({ tab, active = true }: { tab: TabState; active?: boolean }) {
  const t = useT();
  const live = liveSessionOf(tab);
  const session = sessionOf(tab.id);
  const sortLocal = useSettings((s) => s.fileSortLocal);
  const sortRemote = useSettings((s) => s.fileSortRemote);
  const parentRow = useSettings((s) => s.filesParentRow);
  const remoteOps = useMemo(() => (live === null ? null : remoteFiles(live)), [live]);
  const local = usePaneState(localFiles, (dir) => useSettings.getState().set({ localDir: dir }), sortLocal);
  const remote = usePaneState(remoteOps, (dir) => useUi.getState().patchTab(tab.id, { filesDir: dir }), sortRemote);
  const [activeSide, setActiveSide] = useState<Side>('remote');
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; entries: MenuEntry[] } | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const externalFiles = useExternalFiles((s) => s.files);
  const externals = externalFiles.filter((f) => f.tabId === tab.id);

  const panes: Record<Side, PaneHandle> = { local, remote };
  const latest = useRef({ panes, live });
  latest.current = { panes, live };
  const opsOf = (side: Side): PaneOps | null => (side === 'local' ? localFiles : remoteOps);
  // `focus`: the row the cursor goes to, when it is there (a renamed row's new path).
  const reload = useCallback((side: Side, focus?: string) => latest.current.panes[side].reload(focus), []);
  useEffect(
    () =>
      onRemoteFileSaved(tab.id, (path) => {
        if (slashParent(path) === latest.current.panes.remote.state.dir) reload('remote');
      }),
    [tab.id, reload],
  );

  // Where the local pane opens, once.
  useEffect(() => {
    const start = useSettings.getState().localDir;
    void (async () => {
      const before = local.loads();
      if (start && (await local.show(start))) return;
      // Home only when nothing was opened meanwhile.
      if (local.loads() === before + (start ? 1 : 0)) await local.show('~');
    })();
  }, []);

  // Where the remote pane opens, on every new session.
  const firstRun = useRef(true);
  const startDrop = useRef(tab.filesDrop?.dir ?? null);
  const runs = useRef(0);
  useEffect(() => {
    if (!remoteOps) return;
    const run = ++runs.current;
    const first = firstRun.current;
    firstRun.current = false;
    void startRemotePane({
      firstRun: first,
      dropDir: startDrop.current,
      follow: useSettings.getState().filesFollowTerminal,
      terminalDir: async () => (await sessionOf(tab.id)?.workingDirectory()) ?? null,
      paneDir: latest.current.panes.remote.state.dir,
      filesDir: useUi.getState().tabs.find((x) => x.id === tab.id)?.filesDir ?? null,
      show: (path) => latest.current.panes.remote.show(path),
      loads: () => latest.current.panes.remote.loads(),
      current: () => runs.current === run,
    });
  }, [remoteOps, session, tab.id]);

  const queue = useCallback(
    (source: Side, rows: FileEntry[], target: string | null) => {
      const id = latest.current.live;
      const targetDir = target ?? latest.current.panes[other(source)].state.dir;
      if (id === null || !targetDir || rows.length === 0) return;
      void queueTransfers({ tabId: tab.id, sessionId: id, source, rows, targetDir, onJobDone: reload });
    },
    [tab.id, reload],
  );

  const uploadPaths = useCallback(
    async (paths: string[], target: string | null) => {
      let rows: FileEntry[];
      try {
        rows = await localEntries(paths);
      } catch {
        return;
      }
      if (rows.length > 0) queue('local', rows, target);
    },
    [queue],
  );

  // Files dropped on the terminal go up to where they were dropped, or to the
  // remote pane's folder once one is shown.
  const drop = tab.filesDrop;
  useEffect(() => {
    if (!drop || live === null) return;
    const target = drop.dir || remote.state.dir;
    if (!target) return;
    useUi.getState().patchTab(tab.id, { filesDrop: undefined });
    void uploadPaths(drop.paths, target);
  }, [drop, live, remote.state.dir, tab.id, uploadPaths]);

  const toTerminal = () => {
    useUi.getState().patchTab(tab.id, { files: false });
    sessionOf(tab.id)?.focus();
  };

  const openInEditor = (row: FileEntry) => {
    if (row.size > EDITOR_MAX_BYTES) {
      useUi.getState().toast('info', t('files.too_large_to_edit'));
      return;
    }
    useUi.getState().patchTab(tab.id, { editor: { path: row.path, name: row.name }, editorDirty: false });
  };

  const openWith = async (side: Side, row: FileEntry, app: string | null) => {
    let failure: AppError | null = null;
    if (side === 'local') {
      try {
        await api.localOpen(row.path, app);
      } catch (thrown) {
        failure = toAppError(thrown);
      }
    } else {
      const id = latest.current.live;
      if (id === null) return;
      failure = await openExternal(tab.id, id, row.path, row.name, app);
      if (!failure) useUi.getState().toast('info', t('openwith.opened', { name: shownPath(row.name) }));
    }
    if (failure) useUi.getState().toast('error', `${shownPath(row.name)}: ${errorText(failure)}`, failure.detail ?? undefined);
  };

  const openEntry = (side: Side, row: FileEntry) => {
    if (row.is_dir) void panes[side].show(row.path);
    else if (row.kind === 'other') return;
    else if (side === 'remote') openInEditor(row);
    else void openWith('local', row, null);
  };

  // With `cursorToAnswer`, the cursor then goes to the path `op` answered: a
  // rename answers the row's new path, so the cursor stays on the row it was on.
  const runAndRefresh = async (
    side: Side,
    op: (ops: PaneOps) => Promise<unknown>,
    cursorToAnswer = false,
  ): Promise<AppError | void> => {
    const ops = opsOf(side);
    if (!ops) return;
    let answer: unknown;
    try {
      answer = await op(ops);
    } catch (thrown) {
      return toAppError(thrown);
    }
    reload(side, cursorToAnswer && typeof answer === 'string' ? answer : undefined);
  };

  const context = (side: Side): PaneContext => ({
    side,
    state: panes[side].state,
    connected: live !== null,
    otherDir: panes[other(side)].state.dir,
  });

  const runAction = (side: Side, action: PaneAction) => {
    const ctx = context(side);
    if (!actionsEnabled(ctx)[action]) return;
    const targets = paneTargets(ctx.state);
    if (action === 'rename') setDialog({ kind: 'rename', side, entry: targets[0] });
    else if (action === 'edit') openInEditor(targets[0]);
    else if (action === 'copy') queue(side, targets, null);
    else if (action === 'newFolder') setDialog({ kind: 'folder', side });
    else setDialog({ kind: 'delete', side, rows: targets });
  };

  const goUp = (side: Side) => {
    const pane = panes[side];
    if (pane.state.dir && canGoUp(pane.state)) void pane.show(parentPath(pane.state.dir), pane.state.dir);
  };

  // The menu closes on Escape and lets the key through; that Escape is the
  // menu's, not a step back to the terminal.
  const menuClosing = useRef(false);
  const closeMenu = () => {
    menuClosing.current = true;
    setMenu(null);
    setTimeout(() => (menuClosing.current = false), 0);
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (dialog || menu || menuClosing.current) return;
    const target = event.target as HTMLElement;
    if (target.closest('input, textarea, select, [contenteditable="true"]')) return;
    const side = activeSide;
    const ctx = context(side);
    const parentShown = parentRow && (side === 'local' || live !== null) && canGoUp(ctx.state);
    const outcome = managerKey({ key: event.key, ctrl: event.ctrlKey || event.metaKey, shift: event.shiftKey }, ctx, parentShown);
    if (outcome.kind === 'ignored') return;
    event.preventDefault();
    event.stopPropagation();
    switch (outcome.kind) {
      case 'switch':
        setActiveSide(other(side));
        break;
      case 'state':
        panes[side].setState(outcome.state);
        break;
      case 'up':
        goUp(side);
        break;
      case 'open':
        openEntry(side, outcome.entry);
        break;
      case 'action':
        runAction(side, outcome.action);
        break;
      case 'terminal':
        toTerminal();
        break;
    }
  };

  const openMenu = (side: Side, event: MouseEvent, clicked: FileEntry | null) => {
    setActiveSide(side);
    const pane = panes[side];
    let targets: FileEntry[] = [];
    if (clicked) {
      if (pane.state.selected.has(clicked.path)) targets = pane.state.entries.filter((e) => pane.state.selected.has(e.path));
      else {
        targets = [clicked];
        pane.setState((s) => ({ ...s, cursor: clicked.path, anchor: clicked.path, selected: new Set() }));
      }
    }
    const items = menuItems(context(side), clicked, targets);
    if (items.length === 0) return;
    const single = targets.length === 1 ? targets[0] : null;
    const run: Record<MenuId, () => void> = {
      open: () => single && openEntry(side, single),
      edit: () => single && openInEditor(single),
      open_with: () => single && setDialog({ kind: 'openwith', side, entry: single }),
      copy: () => queue(side, targets, null),
      copy_path: () => single && void clipboardWriteText(pathText(single.path)).catch(() => {}),
      rename: () => single && setDialog({ kind: 'rename', side, entry: single }),
      permissions: () => setDialog({ kind: 'perms', side, rows: targets }),
      delete: () => setDialog({ kind: 'delete', side, rows: targets }),
      new_folder: () => setDialog({ kind: 'folder', side }),
      refresh: () => reload(side),
    };
    setMenu({
      x: event.clientX,
      y: event.clientY,
      entries: items.map((item) => ({
        label: t(item.label),
        icon: MENU_ICONS[item.id],
        danger: item.danger,
        separatorBefore: item.separatorBefore,
        onSelect: run[item.id],
      })),
    });
  };

  // The manager holds the keyboard whenever its tab is shown and nothing is
  // drawn over it (a tab shown again, after the one before it closed, too).
  useEffect(() => {
    if (active && !dialog && !menu && tab.editor === null) root.current?.focus({ preventScroll: true });
  }, [active, dialog, menu, tab.editor]);

  const dropOnLocalPane = async (paths: string[], target: string | null) => {
    if (target !== null || paths.length === 0) return;
    let rows: FileEntry[];
    try {
      rows = await localEntries([paths[0]]);
    } catch {
      return;
    }
    const row = rows[0];
    if (!row) return;
    setActiveSide('local');
    if (row.is_dir && row.kind !== 'symlink') void local.show(row.path);
    else void local.show(parentPath(row.path), row.path);
  };

  const toTerminalDir = async () => {
    const dir = await sessionOf(tab.id)
      ?.workingDirectory()
      .catch(() => null);
    if (dir) void remote.show(dir);
    else useUi.getState().toast('info', t('files.to_terminal.unknown'));
  };

  const remoteTitle = visibleName(tab.title);
  const activeCtx = context(activeSide);
  const enabled = actionsEnabled(activeCtx);
  const closeDialog = () => setDialog(null);

  const pane = (side: Side) => (
    <FilePane
      tabId={tab.id}
      side={side}
      title={side === 'local' ? t('files.this_mac') : remoteTitle}
      pane={panes[side]}
      active={activeSide === side}
      available={side === 'local' || live !== null}
      unavailableText={t('files.offline')}
      onActivate={() => setActiveSide(side)}
      onOpen={(entry) => openEntry(side, entry)}
      onMenu={(event, entry) => openMenu(side, event, entry)}
      onDropFrom={(source, target) => queue(source, paneTargets(panes[source].state), target)}
      onDropFiles={(paths, target) => (side === 'remote' ? void uploadPaths(paths, target) : void dropOnLocalPane(paths, target))}
      takesFiles={side === 'local' || live !== null}
      sort={side === 'local' ? sortLocal : sortRemote}
      onSort={(sort) => useSettings.getState().set(side === 'local' ? { fileSortLocal: sort } : { fileSortRemote: sort })}
      extra={
        side === 'remote' ? (
          <button
            type="button"
            className="btn ghost icon small"
            title={t('files.to_terminal')}
            disabled={live === null}
            onClick={() => void toTerminalDir()}
          >
            <SquareTerminal size={14} />
          </button>
        ) : undefined
      }
    />
  );

  const fkey = (key: string, label: string, on: boolean, action: PaneAction) => (
    <button type="button" className="fm-key" disabled={!on} onClick={() => runAction(activeSide, action)}>
      <kbd>{key}</kbd>
      <span>{label}</span>
    </button>
  );

  return (
    <div className="fm" ref={root} tabIndex={-1} onKeyDown={onKeyDown} data-testid="file-manager">
      <TipCard id="files" className="tip-bar" title={t('tip.files.title')} art={<FileDropDemo />}>
        {t('tip.files.text')}
      </TipCard>
      <div className="fm-panes">
        {pane('local')}
        {pane('remote')}
      </div>
      <div className="transfers">
        <TransferRows tabId={tab.id} />
      </div>
      <div className="fm-bar">
        {fkey('F2', t('common.rename'), enabled.rename, 'rename')}
        {fkey('F4', t('files.edit'), enabled.edit, 'edit')}
        {fkey('F5', t(activeSide === 'local' ? 'files.copy_to_server' : 'files.copy_to_mac'), enabled.copy, 'copy')}
        {fkey('F7', t('files.new_folder'), enabled.newFolder, 'newFolder')}
        {fkey('F8', t(activeSide === 'local' ? 'files.trash' : 'common.delete'), enabled.delete, 'delete')}
        <span className="grow" />
        {externals.length > 0 && (
          <button type="button" className="fm-key external" onClick={() => setDialog({ kind: 'external' })}>
            <ExternalLink size={13} />
            <span>{t('external.chip', { n: externals.length })}</span>
          </button>
        )}
        <button type="button" className="fm-key" onClick={toTerminal}>
          <kbd>Esc</kbd>
          <span>{t('files.back_to_terminal')}</span>
        </button>
      </div>
      {menu && <ActionMenu x={menu.x} y={menu.y} entries={menu.entries} onClose={closeMenu} />}
      <TransferDialogs tabId={tab.id} />
      {dialog?.kind === 'rename' && (
        <NameDialog
          title={t('files.rename.title')}
          label={t('files.rename.label')}
          initial={dialog.entry.name}
          action={t('common.rename')}
          onClose={closeDialog}
          onSubmit={(name) => runAndRefresh(dialog.side, (ops) => ops.rename(dialog.entry.path, name), true)}
        />
      )}
      {dialog?.kind === 'folder' && (
        <NameDialog
          title={t('files.folder.title')}
          label={t('files.folder.label')}
          initial=""
          action={t('common.create')}
          icon={<FolderPlus size={16} />}
          onClose={closeDialog}
          onSubmit={(name) => {
            const dir = panes[dialog.side].state.dir;
            if (!dir) return Promise.resolve();
            return runAndRefresh(dialog.side, (ops) => ops.mkdir(dir, name));
          }}
        />
      )}
      {dialog?.kind === 'delete' && (
        <ConfirmDialog
          scope="tab"
          danger
          title={
            dialog.rows.length === 1
              ? t('files.delete.title', { name: shownPath(dialog.rows[0].name) })
              : t('files.delete.many', { n: dialog.rows.length })
          }
          text={t(deleteText(dialog.side, dialog.rows))}
          confirmLabel={t(dialog.side === 'local' ? 'files.trash' : 'common.delete')}
          onClose={closeDialog}
          onConfirm={() => {
            const { side, rows } = dialog;
            setDialog(null);
            const ops = opsOf(side);
            if (!ops) return;
            const next = cursorAfterRemove(panes[side].state, rows);
            void ops.remove(rows).then(
              () => {
                reload(side, next);
                useUi.getState().toast('success', t(side === 'local' ? 'files.trashed' : 'files.deleted'));
              },
              (thrown: unknown) => {
                const error = toAppError(thrown);
                useUi.getState().toast('error', errorText(error), error.detail ?? undefined);
                reload(side);
              },
            );
          }}
        />
      )}
      {dialog?.kind === 'perms' && (
        <PermissionsDialog
          entries={dialog.rows}
          onClose={closeDialog}
          onApply={async (mode) => {
            const ops = opsOf(dialog.side);
            if (!ops) return;
            let failure: AppError | undefined;
            for (const row of dialog.rows) {
              try {
                await ops.chmod(row.path, mode);
              } catch (thrown) {
                failure = toAppError(thrown);
                break;
              }
            }
            reload(dialog.side);
            if (failure) return failure;
            useUi.getState().toast('success', t('perm.changed'));
          }}
        />
      )}
      {dialog?.kind === 'openwith' && (
        <OpenWithDialog
          entry={dialog.entry}
          remote={dialog.side === 'remote'}
          onClose={closeDialog}
          onOpen={(app) => {
            const { side, entry } = dialog;
            setDialog(null);
            void openWith(side, entry, app);
          }}
        />
      )}
      {dialog?.kind === 'external' && (
        <Modal
          title={t('external.title')}
          icon={<Upload size={16} />}
          wide
          scope="tab"
          onClose={closeDialog}
          footer={
            <button type="button" className="btn" data-autofocus="" onClick={closeDialog}>
              {t('common.close')}
            </button>
          }
        >
          <p>{t('external.text')}</p>
          <div className="external-list">
            {externals.map((f) => (
              <div key={f.id} className="row external-row">
                <Download size={14} />
                <b>{shownPath(f.name)}</b>
                <span className="dim mono grow selectable">
                  {f.app ? `${f.app} · ${shownPath(f.remote)}` : shownPath(f.remote)}
                </span>
                <button
                  type="button"
                  className="btn small"
                  onClick={() => {
                    discardExternalFile(f.id);
                    if (externals.length === 1) closeDialog();
                  }}
                >
                  {t('external.stop')}
                </button>
              </div>
            ))}
          </div>
        </Modal>
      )}
    </div>
  );
}
