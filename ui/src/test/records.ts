// Records as the snapshot gives them, for tests: each factory fills the
// fields a test does not care about with a plain, empty value.
import type { CloudView, HostView, IdentityView, Snippet } from '../api';

// A loose host on port 22 that signs in as root with no password or key.

export const hostRecord = (fields: Partial<HostView>): HostView => ({
  id: 'h',
  label: '',
  address: 'example.org',
  port: 22,
  group_id: null,
  tags: [],
  auth: { kind: 'inline', username: 'root', has_password: false, key_id: null },
  startup_snippet_id: null,
  os: null,
  pinned: false,
  forwards: [],
  agent_forwarding: false,
  created_at: 0,
  updated_at: 0,
  ...fields,
});

// A signed-in account as the snapshot gives it.
export const cloudRecord = (fields: Partial<CloudView> = {}): CloudView => ({
  server: 'https://cloud.example',
  email: 'ann@example.com',
  device_id: 'd1',
  last_sync_at: null,
  revoked: false,
  pending: 0,
  ...fields,
});

// An identity that signs in with neither a saved password nor a key.
export const identityRecord = (fields: Partial<IdentityView> = {}): IdentityView => ({
  id: 'i',
  label: '',
  username: 'root',
  has_password: false,
  key_id: null,
  created_at: 0,
  updated_at: 0,
  ...fields,
});

// A snippet outside any package, with no targets.
export const snippetRecord = (fields: Partial<Snippet> = {}): Snippet => ({
  id: 's',
  name: '',
  description: '',
  script: '',
  package: '',
  created_at: 0,
  updated_at: 0,
  ...fields,
});
