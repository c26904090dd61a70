// The back end's status and snapshot records as the stores and the frame read
// them; the record types themselves are the api's.
import type { AppError, HostAuthView, HostView, IdentityView, TransferNote, VaultSnapshot } from '../api';

export interface AppStatus {
  version: string;
  data_dir: string;
  debug: boolean;
  vault_error: AppError | null;
  cloud_available: boolean;
  updates: boolean;
  interrupted_transfers?: TransferNote[];
}

export type HostAuthRecord = HostAuthView;
export type HostRecord = HostView;
export type IdentityRecord = IdentityView;
export type SnapshotRecord = VaultSnapshot;
