// Where the transfer queue plugs into the file manager. Every copy the manager
// asks for (F5, the copy entries, drags between the panes, dropped files) goes
// through `queueTransfers`; the queue's rows are drawn by `TransferRows`
// between the panes and the function-key bar, and its replace question by
// `TransferDialogs` in the manager's dialog slot. `onJobDone` is how a job asks
// the manager to reload the pane of its target side.
import type { ReactNode } from 'react';
import type { FileEntry, Side } from './entries';
import { OverwriteDialog, transferQueueOf, TransferRowList } from './transfers';

export interface TransferRequest {
  tabId: string;
  sessionId: number;
  source: Side;
  rows: FileEntry[];
  targetDir: string;
  onJobDone(side: Side): void;
}

export function queueTransfers(request: TransferRequest): void {
  const queue = transferQueueOf(request.tabId);
  // The manager has settled the session and the folder; the queue reloads
  // through whichever manager of the tab asked last.
  queue.host = {
    sessionId: () => request.sessionId,
    folderOf: () => request.targetDir,
    reload: request.onJobDone,
  };
  queue.queueTransfers(request.source, request.rows, request.targetDir);
}

export function TransferRows({ tabId }: { tabId: string }): ReactNode {
  return <TransferRowList queue={transferQueueOf(tabId)} />;
}

export function TransferDialogs({ tabId }: { tabId: string }): ReactNode {
  return <OverwriteDialog queue={transferQueueOf(tabId)} />;
}
