import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { api, toAppError, type AppError, type FileEntry, type TransferProgress, type TransferSummary } from '../../api';
import { errorText, tr } from '../../i18n';
import { shownPath } from '../paths';
import { Channel } from '../../shell';
import { useSettings } from '../../stores/settings';
import { useUi } from '../../stores/ui';

// The transfer queue of one file manager: uploads and downloads start in the
// order they were asked for, within a small weight limit, and the outcome of a
// whole batch is summed up in toasts when its last job ends.

export type Side = 'local' | 'remote';

export interface TransferJob {
  id: number;
  sid: number;
  entry: FileEntry;
  upload: boolean;
  destination: string;
  to: Side;
}

export interface TransferRowState {
  id: number;
  name: string;
  upload: boolean;
  done: number;
  total: number;
  waiting: boolean;
}

export type OverwriteAnswer = 'all' | 'replace' | 'skip_all' | 'skip' | 'cancel';

export interface OverwriteQuestion {
  name: string;
  // More than one job waits or runs, so the batch-wide answers are offered.
  several: boolean;
  // Tells two questions about the same name apart.
  seq: number;
}

// A folder takes the whole limit, so it runs alone; up to three files run together.
export const TRANSFER_CAPACITY = 3;
export function transferWeight(entry: FileEntry): number {
  return entry.is_dir ? 3 : 1;
}

// One counter for the window: the back end keys its cancel flags by these ids,
// so two file managers must never hand it the same one.
let lastTransferId = 0;
export function nextTransferId(): number {
  lastTransferId += 1;
  return lastTransferId;
}

export const otherSide = (side: Side): Side => (side === 'local' ? 'remote' : 'local');

// What the queue needs of its file manager; it may come and go while jobs run.
export interface QueueHost {
  // The tab's live SSH session, if any.
  sessionId(): number | null;
  // The pane's current folder, if it has one.
  folderOf(side: Side): string | null;
  reload(side: Side): void;
}

type Copy = (
  sid: number,
  path: string,
  destination: string,
  overwrite: boolean,
  transfer: number,
  progress: Channel<TransferProgress>,
  archive: boolean,
) => Promise<TransferSummary>;

// The four commands the queue calls: the api's, or the tests' stand-ins.
export interface TransferCalls {
  sftpUpload: Copy;
  sftpDownload: Copy;
  transferCancel(transfer: number): Promise<unknown>;
  localEntries(paths: string[]): Promise<FileEntry[]>;
}
const apiCalls: TransferCalls = api;

export interface QueueView {
  rows: TransferRowState[];
  question: OverwriteQuestion | null;
}

type Outcome = { ok: true; summary: TransferSummary } | { ok: false; error: AppError };

export class TransferQueue {
  readonly view: UseBoundStore<StoreApi<QueueView>>;
  host: QueueHost | null = null;
  #calls: TransferCalls;
  #waiting: TransferJob[] = [];
  #running = new Map<number, number>();
  #overwriteAnswer: 'replace' | 'skip' | null = null;
  #questions: Promise<unknown> = Promise.resolve();
  #pendingAnswer: ((answer: OverwriteAnswer) => void) | null = null;
  #totals = { uploaded: 0, downloaded: 0, skipped: 0 };
  #asked = 0;

  constructor(calls: TransferCalls = apiCalls) {
    this.#calls = calls;
    this.view = create<QueueView>()(() => ({ rows: [], question: null }));
  }

  get busy(): boolean {
    return this.#waiting.length > 0 || this.#running.size > 0;
  }

  queueTransfers(side: Side, entries: FileEntry[], folder?: string | null): void {
    const sid = this.host?.sessionId() ?? null;
    const destination = folder ?? this.host?.folderOf(otherSide(side)) ?? null;
    if (sid === null || destination === null || destination === '' || entries.length === 0) return;
    const upload = side === 'local';
    const jobs = entries.map((entry) => ({ id: nextTransferId(), sid, entry, upload, destination, to: otherSide(side) }));
    this.#waiting.push(...jobs);
    this.#setRows((rows) => [
      ...rows,
      ...jobs.map((job) => ({ id: job.id, name: job.entry.name, upload, done: 0, total: 0, waiting: true })),
    ]);
    this.pumpTransfers();
  }

  async uploadDroppedPaths(paths: string[], folder?: string | null): Promise<void> {
    let entries: FileEntry[] = [];
    try {
      entries = await this.#calls.localEntries(paths);
    } catch {
      // Paths that cannot be read are simply not uploaded.
    }
    if (entries.length > 0) this.queueTransfers('local', entries, folder);
  }

  pumpTransfers(): void {
    while (this.#waiting.length > 0) {
      const job = this.#waiting[0];
      const weight = transferWeight(job.entry);
      let load = 0;
      for (const w of this.#running.values()) load += w;
      // Strict order: the first job that does not fit holds back those behind it.
      if (this.#running.size > 0 && load + weight > TRANSFER_CAPACITY) return;
      this.#waiting.shift();
      this.#running.set(job.id, weight);
      this.#patchRow(job.id, { waiting: false });
      void this.runTransfer(job).finally(() => {
        this.#running.delete(job.id);
        this.pumpTransfers();
        if (!this.busy) this.#endBatch();
      });
    }
  }

  async runTransfer(job: TransferJob): Promise<void> {
    try {
      const first = await this.#attempt(job, this.#overwriteAnswer === 'replace');
      if (first.ok) return this.#count(job, first.summary);
      if (first.error.code !== 'already_exists') return this.#report(job, first.error);
      switch (await this.askOverwrite(job.entry.name)) {
        case 'all':
          this.#overwriteAnswer = 'replace';
          return this.#second(job);
        case 'replace':
          return this.#second(job);
        case 'skip_all':
          this.#overwriteAnswer = 'skip';
          return;
        case 'skip':
          return;
        case 'cancel':
          this.dropQueuedTransfers();
          return;
      }
    } finally {
      this.#setRows((rows) => rows.filter((row) => row.id !== job.id));
      this.host?.reload(job.to);
    }
  }

  async #second(job: TransferJob): Promise<void> {
    const second = await this.#attempt(job, true);
    if (second.ok) this.#count(job, second.summary);
    else this.#report(job, second.error);
  }

  cancelTransfer(id: number): void {
    const index = this.#waiting.findIndex((job) => job.id === id);
    if (index >= 0) {
      this.#waiting.splice(index, 1);
      this.#setRows((rows) => rows.filter((row) => row.id !== id));
      return;
    }
    // The row goes when the transfer's own command returns.
    if (this.#running.has(id)) this.#calls.transferCancel(id).catch(() => {});
  }

  dropQueuedTransfers(): void {
    const dropped = new Set(this.#waiting.map((job) => job.id));
    this.#waiting = [];
    this.#setRows((rows) => rows.filter((row) => !dropped.has(row.id)));
  }

  // Questions are asked one at a time, each after the one before it has been
  // answered, so an earlier "Replace all" answers the later ones.
  askOverwrite(name: string): Promise<OverwriteAnswer> {
    const asked = this.#questions.then(() => this.#turn(name));
    this.#questions = asked.catch(() => {});
    return asked;
  }

  // The dialog's answer; closing it any other way is "cancel".
  answer(answer: OverwriteAnswer): void {
    const pending = this.#pendingAnswer;
    this.#pendingAnswer = null;
    this.view.setState({ question: null });
    pending?.(answer);
  }

  #turn(name: string): Promise<OverwriteAnswer> | OverwriteAnswer {
    if (this.#overwriteAnswer === 'replace') return 'replace';
    if (this.#overwriteAnswer === 'skip') return 'skip';
    const several = this.#waiting.length + this.#running.size > 1;
    return new Promise<OverwriteAnswer>((resolve) => {
      this.#pendingAnswer = resolve;
      this.#asked += 1;
      this.view.setState({ question: { name, several, seq: this.#asked } });
    });
  }

  async #attempt(job: TransferJob, overwrite: boolean): Promise<Outcome> {
    const progress = new Channel<TransferProgress>();
    progress.onmessage = (message) => this.#patchRow(job.id, { done: message.done, total: message.total });
    const archive = useSettings.getState().filesArchive && job.entry.is_dir;
    const call = job.upload ? this.#calls.sftpUpload : this.#calls.sftpDownload;
    try {
      const summary = await call(job.sid, job.entry.path, job.destination, overwrite, job.id, progress, archive);
      return { ok: true, summary };
    } catch (thrown) {
      return { ok: false, error: toAppError(thrown) };
    } finally {
      // A later attempt's row starts again from its own channel's messages.
      progress.close();
    }
  }

  #count(job: TransferJob, summary: TransferSummary): void {
    if (job.upload) this.#totals.uploaded += 1;
    else this.#totals.downloaded += 1;
    this.#totals.skipped += summary?.skipped ?? 0;
  }

  #report(job: TransferJob, error: AppError): void {
    if (error.code === 'cancelled') return;
    const detail = typeof error.detail === 'string' && error.detail !== '' ? error.detail : undefined;
    useUi.getState().toast('error', `${shownPath(job.entry.name)}: ${errorText(error)}`, detail);
  }

  #endBatch(): void {
    const { uploaded, downloaded, skipped } = this.#totals;
    const detail = skipped > 0 ? tr('files.skipped', { n: skipped }) : undefined;
    const toast = useUi.getState().toast;
    if (uploaded > 0) toast('success', tr('files.uploaded', { n: uploaded }), detail);
    if (downloaded > 0) toast('success', tr('files.downloaded', { n: downloaded }), uploaded > 0 ? undefined : detail);
    this.#totals = { uploaded: 0, downloaded: 0, skipped: 0 };
    this.#overwriteAnswer = null;
  }

  #setRows(change: (rows: TransferRowState[]) => TransferRowState[]): void {
    this.view.setState((state) => ({ rows: change(state.rows) }));
  }

  #patchRow(id: number, fields: Partial<TransferRowState>): void {
    this.#setRows((rows) => rows.map((row) => (row.id === id ? { ...row, ...fields } : row)));
  }
}

// Each tab keeps its queue while the tab lives, so closing and reopening the
// file manager finds the rows of transfers that still run.
const queues = new Map<string, TransferQueue>();
let pruning = false;

export function transferQueueOf(tabId: string): TransferQueue {
  let queue = queues.get(tabId);
  if (!queue) {
    queue = new TransferQueue();
    queues.set(tabId, queue);
  }
  if (!pruning) {
    pruning = true;
    useUi.subscribe((state) => {
      for (const [id, gone] of queues) {
        if (state.tabs.some((tab) => tab.id === id)) continue;
        gone.dropQueuedTransfers();
        gone.answer('cancel');
        gone.host = null;
        queues.delete(id);
      }
    });
  }
  return queue;
}
