// The fields of the back end's status and snapshot records that the stores and
// the frame read. Every record may carry more; views that need more declare it.
import type { AppError } from '../api';

export interface AppStatus {
  version: string;
  data_dir: string;
  debug: boolean;
  vault_error: AppError | null;
  cloud_available: boolean;
  updates: boolean;
}

export type HostAuthRecord =
  | { kind: 'inline'; username: string; has_password: boolean; key_id: string | null }
  | { kind: 'identity'; identity_id: string };

export interface HostRecord {
  id: string;
  label: string;
  address: string;
  port: number;
  group_id: string | null;
  tags: string[];
  auth: HostAuthRecord;
  startup_snippet_id: string | null;
  os: unknown;
  pinned: boolean;
  forwards: unknown[];
  [field: string]: unknown;
}

export interface IdentityRecord {
  id: string;
  label: string;
  username: string;
  has_password: boolean;
  key_id: string | null;
  [field: string]: unknown;
}

export interface SnapshotRecord {
  hosts: HostRecord[];
  groups: { id: string; name: string; parent_id: string | null; [field: string]: unknown }[];
  identities: IdentityRecord[];
  keys: { id: string; label: string; [field: string]: unknown }[];
  snippets: { id: string; name: string; [field: string]: unknown }[];
  settings: unknown;
  cloud: { [field: string]: unknown } | null;
}
