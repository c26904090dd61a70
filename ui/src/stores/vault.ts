import { create } from 'zustand';
import { api, toAppError, type AppError, type AppInfo, type VaultSnapshot } from '../api';

export const emptySnapshot: VaultSnapshot = {
  hosts: [],
  groups: [],
  identities: [],
  keys: [],
  snippets: [],
  settings: null,
  cloud: null,
};

export interface VaultState {
  status: AppInfo | null;
  snapshot: VaultSnapshot;
  loaded: boolean;
  // Set while the vault cannot be shown; the frame then shows the vault error screen.
  loadError: AppError | null;
  init(): Promise<void>;
  refresh(): Promise<void>;
}

// The status's vault error as an AppError. A body that lacks its message keeps
// its code, so the screen still offers what that code allows.
export function vaultErrorOf(value: unknown): AppError {
  if (typeof value === 'object' && value !== null && typeof (value as AppError).code === 'string') {
    const body = value as Partial<AppError>;
    return {
      code: body.code!,
      message: typeof body.message === 'string' ? body.message : '',
      detail: typeof body.detail === 'string' ? body.detail : null,
    };
  }
  return toAppError(value);
}

// Neither action throws: a failure becomes `loadError`.
export const useVault = create<VaultState>()((set, get) => ({
  status: null,
  snapshot: emptySnapshot,
  loaded: false,
  loadError: null,
  async init() {
    let status: AppInfo;
    try {
      status = await api.appStatus();
    } catch (error) {
      set({ loaded: true, loadError: toAppError(error) });
      return;
    }
    if (typeof status !== 'object' || status === null) {
      set({ loaded: true, loadError: toAppError(status) });
      return;
    }
    set({ status });
    if (status.vault_error !== null && status.vault_error !== undefined) {
      set({ loaded: true, loadError: vaultErrorOf(status.vault_error) });
      return;
    }
    await get().refresh();
  },
  async refresh() {
    try {
      const snapshot = await api.snapshot();
      set({ snapshot, loaded: true, loadError: null });
    } catch (error) {
      set({ loaded: true, loadError: toAppError(error) });
    }
  },
}));
