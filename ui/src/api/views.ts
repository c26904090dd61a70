// The catalogue as the back end hands it to the screens: every stored record
// with its secrets turned into flags, key for key in the order it writes them.
// Every key is always there (absent values are null), except a snippet's
// `targets`, which is left out when empty. Times are Unix milliseconds.

export type KeyOrigin = 'generated' | 'imported';

export interface HostOs {
  id: string;
  family: string | null;
  name: string;
}

export interface PortForward {
  id: string;
  label: string;
  local_port: number;
  remote_host: string;
  remote_port: number;
  auto: boolean;
}

export type HostAuthView =
  { kind: 'inline'; username: string; has_password: boolean; key_id: string | null } | { kind: 'identity'; identity_id: string };

export interface HostView {
  id: string;
  label: string;
  address: string;
  port: number;
  group_id: string | null;
  tags: string[];
  auth: HostAuthView;
  startup_snippet_id: string | null;
  os: HostOs | null;
  pinned: boolean;
  forwards: PortForward[];
  agent_forwarding: boolean;
  created_at: number;
  updated_at: number;
}

export interface Group {
  id: string;
  name: string;
  parent_id: string | null;
  created_at: number;
  updated_at: number;
}

export interface IdentityView {
  id: string;
  label: string;
  username: string;
  has_password: boolean;
  key_id: string | null;
  created_at: number;
  updated_at: number;
}

export interface KeyView {
  id: string;
  label: string;
  algorithm: string;
  public_key: string;
  fingerprint: string;
  encrypted: boolean;
  has_passphrase: boolean;
  origin: KeyOrigin;
  sync: boolean;
  created_at: number;
  updated_at: number;
}

export interface Snippet {
  id: string;
  name: string;
  description: string;
  script: string;
  package: string;
  // Left out when the snippet has no targets.
  targets?: string[];
  created_at: number;
  updated_at: number;
}

export interface CloudView {
  server: string;
  email: string;
  device_id: string;
  last_sync_at: number | null;
  revoked: boolean;
  // Changes waiting to be sent; 0 once the device is revoked.
  pending: number;
}

export interface VaultSnapshot {
  hosts: HostView[];
  groups: Group[];
  identities: IdentityView[];
  keys: KeyView[];
  snippets: Snippet[];
  // The settings document as stored; its keys belong to the settings screens.
  settings: unknown;
  cloud: CloudView | null;
}

export interface SharedCredentialsResult {
  hosts: string[];
  identity: string | null;
}
