// What the cloud sync is doing and the decisions of its recent runs, read by
// the account menu and the cloud page.
import { create } from 'zustand';
import type { AppError, SyncConflict } from '../api';

export type SyncState = 'idle' | 'syncing' | 'offline' | 'error';

export const CONFLICTS_KEPT = 50;

export interface SyncStore {
  state: SyncState;
  error: AppError | null;
  // Newest first.
  conflicts: SyncConflict[];
  dismissConflicts(): void;
}

export const useSync = create<SyncStore>()((set) => ({
  state: 'idle',
  error: null,
  conflicts: [],
  dismissConflicts: () => set({ conflicts: [] }),
}));

// After a sign-out or an account deletion nothing of the old account's runs stays.
export function resetSync(): void {
  useSync.setState({ state: 'idle', error: null, conflicts: [] });
}
