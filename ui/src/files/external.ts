// Remote files open in programs of this computer: their working copies are
// watched, and a saved copy is sent back after the user says so.
import { create } from 'zustand';
import { api, toAppError, type FileVersion, type LocalStamp, type TransferProgress } from '../api';
import { Channel } from '../shell';
import { errorText, translate } from '../i18n';
import { useSettings } from '../stores/settings';
import { useUi, type ToastKind } from '../stores/ui';
import { sessionOf } from '../terminal';
import type { AppError } from '../api';
import { appDisplayName, shownPath, slashParent } from './paths';
import { nextTransferId } from './transfers';

export type ExternalState = 'watching' | 'sending' | 'asking' | 'conflict';

export interface ExternalFile {
  id: number;
  tabId: string;
  remote: string;
  name: string;
  local: string;
  dir: string;
  app: string | null;
  version: FileVersion;
  stamp: LocalStamp;
  state: ExternalState;
}

export const EXTERNAL_POLL_MS = 1500;

export const useExternalFiles = create<{ files: ExternalFile[] }>()(() => ({ files: [] }));

let nextId = 1;
let timer: ReturnType<typeof setInterval> | null = null;
let passRunning = false;

export const sameVersion = (a: FileVersion | null | undefined, b: FileVersion | null | undefined) =>
  !!a && !!b && a.size === b.size && (a.modified ?? null) === (b.modified ?? null);
export const sameStamp = (a: LocalStamp, b: LocalStamp) => a.size === b.size && a.modified_ms === b.modified_ms;

export const remoteParentOf = slashParent;
export { appDisplayName };

const find = (id: number) => useExternalFiles.getState().files.find((f) => f.id === id);

export function patchExternalFile(id: number, fields: Partial<ExternalFile>): void {
  useExternalFiles.setState((s) => ({ files: s.files.map((f) => (f.id === id ? { ...f, ...fields } : f)) }));
}

export function externalToast(kind: ToastKind, key: string, name: string, detail?: string): void {
  useUi.getState().toast(kind, translate(useSettings.getState().locale, key, { name: shownPath(name) }), detail);
}

const liveId = (tabId: string) => sessionOf(tabId)?.liveSessionId ?? null;

function startTimer() {
  timer ??= setInterval(() => void watchExternalFiles(), EXTERNAL_POLL_MS);
}
function stopTimerWhenEmpty() {
  if (useExternalFiles.getState().files.length === 0 && timer !== null) {
    clearInterval(timer);
    timer = null;
  }
}

export async function openExternal(
  tabId: string,
  sessionId: number,
  remote: string,
  name: string,
  app: string | null,
): Promise<AppError | null> {
  try {
    const existing = useExternalFiles.getState().files.find((f) => f.tabId === tabId && f.remote === remote);
    if (existing) {
      await api.localOpen(existing.local, app);
      return null;
    }
    const opened = await api.sftpOpenExternal(sessionId, remote, app);
    const record: ExternalFile = {
      id: nextId++,
      tabId,
      remote,
      name,
      local: opened.local,
      dir: opened.dir,
      app: app === null ? null : appDisplayName(app),
      version: opened.version,
      stamp: opened.stamp,
      state: 'watching',
    };
    useExternalFiles.setState((s) => ({ files: [...s.files, record] }));
    startTimer();
    return null;
  } catch (thrown) {
    return toAppError(thrown);
  }
}

export function discardExternalFile(id: number): void {
  const record = find(id);
  if (!record) return;
  useExternalFiles.setState((s) => ({ files: s.files.filter((f) => f.id !== id) }));
  void api.externalDiscard(record.dir).catch(() => {});
  stopTimerWhenEmpty();
}

export function discardTabExternalFiles(tabId: string): void {
  for (const f of useExternalFiles.getState().files.filter((r) => r.tabId === tabId)) discardExternalFile(f.id);
}

async function readStamp(local: string): Promise<LocalStamp | null> {
  try {
    return await api.localStamp(local);
  } catch {
    return null;
  }
}

export async function watchExternalFiles(): Promise<void> {
  if (passRunning) return;
  passRunning = true;
  try {
    for (const record of useExternalFiles.getState().files) {
      if (record.state !== 'watching') continue;
      const stamp = await readStamp(record.local);
      // A missing copy or a failed read skips the record quietly.
      if (!stamp) continue;
      const now = find(record.id);
      if (!now || now.state !== 'watching') continue;
      if (!sameStamp(stamp, now.stamp)) {
        patchExternalFile(record.id, { state: 'asking' });
        externalToast('info', 'external.changed', record.name);
      }
    }
  } finally {
    passRunning = false;
  }
}

async function currentStamp(record: ExternalFile): Promise<LocalStamp> {
  return (await readStamp(record.local)) ?? record.stamp;
}

export async function answerExternalChange(id: number, send: boolean): Promise<void> {
  const record = find(id);
  if (!record || record.state !== 'asking') return;
  const stamp = await currentStamp(record);
  if (!send) {
    patchExternalFile(id, { state: 'watching', stamp });
    return;
  }
  if (liveId(record.tabId) === null) {
    patchExternalFile(id, { state: 'watching', stamp });
    externalToast('error', 'external.offline', record.name);
    return;
  }
  await sendExternalBack(record, stamp, false);
}

export async function answerExternalConflict(id: number, replace: boolean): Promise<void> {
  const record = find(id);
  if (!record || record.state !== 'conflict') return;
  const stamp = await currentStamp(record);
  if (!replace) {
    patchExternalFile(id, { state: 'watching', stamp });
    return;
  }
  // Without a session nothing can be sent; the question stays and says why.
  if (liveId(record.tabId) === null) {
    externalToast('error', 'external.offline', record.name);
    return;
  }
  await sendExternalBack(record, stamp, true);
}

export async function sendExternalBack(record: ExternalFile, stamp: LocalStamp, force: boolean): Promise<void> {
  const session = liveId(record.tabId);
  if (session === null) return;
  patchExternalFile(record.id, { state: 'sending' });
  try {
    if (!force) {
      let version: FileVersion | null = null;
      try {
        version = await api.sftpVersion(session, record.remote);
      } catch (thrown) {
        if (toAppError(thrown).code !== 'no_such_file') throw thrown;
      }
      if (!sameVersion(version, record.version)) {
        patchExternalFile(record.id, { state: 'conflict' });
        externalToast('info', 'external.conflict.title', record.name);
        return;
      }
    }
    // Nobody reads the progress of a send-back.
    const progress = new Channel<TransferProgress>();
    progress.onmessage = () => {};
    try {
      await api.sftpUpload(session, record.local, remoteParentOf(record.remote), true, nextTransferId(), progress, false);
    } finally {
      progress.close();
    }
    const version = await api.sftpVersion(session, record.remote);
    patchExternalFile(record.id, { state: 'watching', version, stamp });
    externalToast('success', 'external.sent', record.name);
  } catch (thrown) {
    const error = toAppError(thrown);
    patchExternalFile(record.id, { state: 'watching', stamp });
    externalToast('error', 'external.failed', record.name, error.detail || errorText(error));
  }
}

// For tests: a fresh store and counters.
export function resetExternalFilesForTests(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  passRunning = false;
  nextId = 1;
  useExternalFiles.setState({ files: [] });
}

export const externalTimerRunning = () => timer !== null;
