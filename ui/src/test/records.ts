// A saved host as the snapshot gives it, for tests: fields not given are a
// plain loose host on port 22.
import type { CloudView, HostView } from '../api';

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
