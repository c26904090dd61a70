import { useEffect, useLayoutEffect } from 'react';
import type { FileEntry } from '../../api';
import { useUi } from '../../stores/ui';
import { transferQueueOf, type QueueHost, type TransferQueue } from './queue';

// The file manager's side of its tab's transfer queue: the queue asks the
// mounted manager for its session and folders, and reloads its panes.
export function useTransferQueue(tabId: string, host: QueueHost): TransferQueue {
  const queue = transferQueueOf(tabId);
  useLayoutEffect(() => {
    queue.host = host;
  });
  useEffect(
    () => () => {
      if (queue.host === host) queue.host = null;
    },
    [queue, host],
  );
  return queue;
}

// Files dropped on the tab's terminal wait in `filesDrop` until the manager
// has a live session and a folder to put them in: the terminal's, else the
// remote pane's once it shows one.
export function usePendingDrop(tabId: string, queue: TransferQueue, sessionId: number | null, remoteDir: string | null) {
  const drop = useUi((s) => s.tabs.find((t) => t.id === tabId)?.filesDrop ?? null);
  useEffect(() => {
    if (!drop || sessionId === null) return;
    const folder = drop.dir || remoteDir;
    if (!folder) return;
    useUi.getState().patchTab(tabId, { filesDrop: null });
    void queue.uploadDroppedPaths(drop.paths, folder);
  }, [drop, sessionId, remoteDir, tabId, queue]);
}

// Where a path dropped on the local pane's background is shown: a folder that
// is not a link is opened, anything else is shown in its parent folder.
export function placeOfDroppedEntry(entry: FileEntry): { dir: string; focus: string | null } {
  if (entry.is_dir && entry.kind !== 'symlink') return { dir: entry.path, focus: null };
  return { dir: parentOf(entry.path), focus: entry.path };
}

export function parentOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return path;
  const parent = path.slice(0, cut);
  // "/a" → "/", "C:\a" → "C:\".
  if (parent === '' || /^[A-Za-z]:$/.test(parent)) return path.slice(0, cut + 1);
  return parent;
}
