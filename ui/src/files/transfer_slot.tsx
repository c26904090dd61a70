// Where the transfer queue plugs into the file manager. Every copy the manager
// asks for (F5, the copy entries, drags between the panes, dropped files) goes
// through `queueTransfers`; the queue's rows are drawn by `TransferRows`
// between the panes and the function-key bar, and its replace question by
// `TransferDialogs` in the manager's dialog slot. `onJobDone` is how a job asks
// the manager to reload the pane of its target side.
import type { ReactNode } from 'react';
import { api, toAppError } from '../api';
import { Channel } from '../shell';
import { errorText } from '../i18n';
import { useUi } from '../stores/ui';
import type { TransferProgress } from '../api/types';
import type { FileEntry, Side } from './entries';

export interface TransferRequest {
  tabId: string;
  sessionId: number;
  source: Side;
  rows: FileEntry[];
  targetDir: string;
  onJobDone(side: Side): void;
}

let transferId = 1;

// Until the queue lands: each row is handed to the back end once, and its
// answer is shown as it is; nothing pretends to have copied.
export async function queueTransfers(request: TransferRequest): Promise<void> {
  const refresh: Side = request.source === 'local' ? 'remote' : 'local';
  for (const row of request.rows) {
    const progress = new Channel<TransferProgress>();
    progress.onmessage = () => {};
    try {
      if (request.source === 'local') {
        await api.sftpUpload(request.sessionId, row.path, request.targetDir, false, transferId++, progress, false);
      } else {
        await api.sftpDownload(request.sessionId, row.path, request.targetDir, false, transferId++, progress, false);
      }
    } catch (thrown) {
      const error = toAppError(thrown);
      useUi.getState().toast('error', errorText(error), error.detail ?? undefined);
      request.onJobDone(refresh);
      return;
    }
    request.onJobDone(refresh);
  }
}

export function TransferRows(_props: { tabId: string }): ReactNode {
  return null;
}

export function TransferDialogs(_props: { tabId: string }): ReactNode {
  return null;
}
