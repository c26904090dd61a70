// When the front-end syncs. At most one `cloud_sync` is in flight from this
// page: a run asked for during a run becomes one extra run shortly after it.
import { api, toAppError } from '../api';
import { tr } from '../i18n';
import { useUi, type UiState } from '../stores/ui';
import { useVault, type VaultState } from '../stores/vault';
import { CONFLICTS_KEPT, useSync } from './sync_store';

export const SHOW_SYNCING_MS = 1_500;
export const AGAIN_DELAY_MS = 300;
export const SOON_QUIET_MS = 5_000;
export const CHANGE_DELAY_MS = 2_500;
export const INTERVAL_MS = 60_000;
export const WAKE_DELAY_MS = 500;
export const FIRST_RUN_DELAY_MS = 1_200;

let running = false;
let again = false;
let pending: ReturnType<typeof setTimeout> | undefined;
let lastEnd = 0;

// Runs one sync now; resolves when the run and the vault refresh are done.
// Never throws.
export async function runCloudSync(): Promise<void> {
  const cloud = useVault.getState().snapshot.cloud;
  if (!cloud || cloud.revoked) return;
  if (running) {
    again = true;
    return;
  }
  running = true;
  const showBusy = setTimeout(() => useSync.setState({ state: 'syncing' }), SHOW_SYNCING_MS);
  try {
    const summary = await api.cloudSync(tr('cloud.copy_suffix'));
    const fresh = Array.isArray(summary?.conflicts) ? summary.conflicts : [];
    useSync.setState((s) => ({
      state: 'idle',
      error: null,
      conflicts: [...fresh, ...s.conflicts].slice(0, CONFLICTS_KEPT),
    }));
  } catch (thrown) {
    const error = toAppError(thrown);
    useSync.setState({ state: error.code === 'offline' ? 'offline' : 'error', error });
  }
  clearTimeout(showBusy);
  running = false;
  lastEnd = Date.now();
  await useVault.getState().refresh();
  if (again) {
    again = false;
    scheduleSync(AGAIN_DELAY_MS);
  }
}

// One pending run at most: the last request wins.
export function scheduleSync(delayMs: number): void {
  if (pending !== undefined) clearTimeout(pending);
  pending = setTimeout(() => {
    pending = undefined;
    void runCloudSync();
  }, delayMs);
}

// A run now, unless one is going or one ended just before.
export function syncSoon(): void {
  if (running) return;
  if (lastEnd !== 0 && Date.now() - lastEnd <= SOON_QUIET_MS) return;
  scheduleSync(0);
}

// The triggers of the schedule; gives back what takes them down (for tests).
export function startSyncSchedule(): () => void {
  const onVault = (now: VaultState, before: VaultState) => {
    const cloud = now.snapshot.cloud;
    if (!cloud || cloud.revoked) return;
    if (cloud.pending > 0 || !before.snapshot.cloud) scheduleSync(CHANGE_DELAY_MS);
  };
  const onUi = (now: UiState, before: UiState) => {
    if (now.tabs.length > before.tabs.length || (now.hostPanel && !before.hostPanel)) syncSoon();
  };
  const wake = () => scheduleSync(WAKE_DELAY_MS);
  const offVault = useVault.subscribe(onVault);
  const offUi = useUi.subscribe(onUi);
  const interval = setInterval(() => void runCloudSync(), INTERVAL_MS);
  window.addEventListener('focus', wake);
  window.addEventListener('online', wake);
  scheduleSync(FIRST_RUN_DELAY_MS);
  return () => {
    offVault();
    offUi();
    clearInterval(interval);
    window.removeEventListener('focus', wake);
    window.removeEventListener('online', wake);
    clearSchedule();
  };
}

export function resetScheduleForTests(): void {
  clearSchedule();
}

function clearSchedule(): void {
  if (pending !== undefined) clearTimeout(pending);
  pending = undefined;
  running = false;
  again = false;
  lastEnd = 0;
}
