// The update store: what the last check found, what the updater is doing, and
// the put-off rule that fetches an update the user keeps deferring.
import { create } from 'zustand';
import { api, toAppError, type AppError, type UpdateInfo } from '../api';
import { takePutOff, storePutOff } from './put_offs';
import { serializeOpenTabs } from './reopen';

export type { UpdateInfo };

export type UpdatePhase = 'idle' | 'checking' | 'downloading' | 'ready' | 'restarting';

export const AUTO_INSTALL_AGE_MS = 259_200_000;
export const AUTO_INSTALL_PUT_OFFS = 2;

export interface UpdatesState {
  available: UpdateInfo | null;
  phase: UpdatePhase;
  progress: number | null;
  error: AppError | null;
  checkedAt: number | null;
  dialog: boolean;
  putOff: number;
  check(silent: boolean): Promise<UpdateInfo | null>;
  install(restartAfter: boolean): Promise<boolean>;
  restart(): Promise<void>;
  postpone(): void;
  setDialog(open: boolean): void;
}

export const initialUpdates = {
  available: null,
  phase: 'idle' as UpdatePhase,
  progress: null,
  error: null,
  checkedAt: null,
  dialog: false,
  putOff: 0,
};

function infoOf(value: unknown): UpdateInfo | null {
  if (typeof value !== 'object' || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.version !== 'string') return null;
  return {
    version: v.version,
    current: typeof v.current === 'string' ? v.current : '',
    notes: typeof v.notes === 'string' ? v.notes : null,
    date: typeof v.date === 'string' ? v.date : null,
  };
}

// The phase serialises everything: a check, a download and a restart each
// start only from the phase they are allowed in.
export const useUpdates = create<UpdatesState>()((set, get) => ({
  ...initialUpdates,

  async check(silent) {
    if (get().phase !== 'idle') return get().available;
    set(silent ? { phase: 'checking' } : { phase: 'checking', error: null });
    let found: UpdateInfo | null;
    try {
      found = infoOf(await api.updateCheck());
    } catch (thrown) {
      set(silent ? { phase: 'idle' } : { phase: 'idle', error: toAppError(thrown) });
      return null;
    }
    const now = Date.now();
    const record = found ? takePutOff(found.version, now) : null;
    set({ available: found, phase: 'idle', checkedAt: now, error: null, putOff: record?.times ?? 0 });
    const due = record && (record.times >= AUTO_INSTALL_PUT_OFFS || now - record.since >= AUTO_INSTALL_AGE_MS);
    if (due && !get().dialog) void get().install(false);
    return found;
  },

  async install(restartAfter) {
    if (get().phase !== 'idle' || !get().available) return false;
    set({ phase: 'downloading', progress: null, error: null });
    try {
      await api.updateInstall(({ downloaded, total }) => {
        const known = typeof total === 'number' && total !== 0 && typeof downloaded === 'number';
        set({ progress: known ? Math.min(1, downloaded / total) : null });
      });
    } catch (thrown) {
      set({ phase: 'idle', progress: null, error: toAppError(thrown) });
      return false;
    }
    set({ phase: 'ready', progress: 1 });
    if (restartAfter) await get().restart();
    return true;
  },

  async restart() {
    if (get().phase !== 'ready') return;
    set({ phase: 'restarting', error: null });
    try {
      await api.updateRestart(serializeOpenTabs());
    } catch (thrown) {
      set({ phase: 'ready', error: toAppError(thrown) });
    }
  },

  postpone() {
    const { available, phase } = get();
    if (!available || phase !== 'idle') return;
    const record = takePutOff(available.version);
    record.times += 1;
    storePutOff(record);
    set({ putOff: record.times });
    // Downloaded now, installed when the app next closes.
    if (record.times >= AUTO_INSTALL_PUT_OFFS) void get().install(false);
  },

  setDialog(open) {
    set(open ? { dialog: true } : { dialog: false, error: null });
  },
}));
