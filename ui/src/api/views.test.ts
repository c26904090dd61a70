// The back end's view writer tests produce tests/golden/payloads/views.json;
// here the same file is read against the front-end's record types, so a key
// renamed, reordered, added or dropped on either side fails one of the two
// suites.

import { describe, expect, it } from 'vitest';
import type {
  CloudView,
  Group,
  HostAuthView,
  HostOs,
  HostView,
  IdentityView,
  KeyView,
  PortForward,
  SharedCredentialsResult,
  Snippet,
  VaultSnapshot,
} from './views';
import type * as Api from './index';
import {
  type Check,
  anything,
  as,
  bool,
  golden,
  int,
  list,
  nullable,
  omittedWhenEmpty,
  oneOf,
  record,
  str,
  tagged,
  uuid,
} from '../test/golden_checks';

// ---- the view checks

const hostOs = record<HostOs>({ id: str, family: nullable(str), name: str });
const portForward = record<PortForward>({
  id: uuid,
  label: str,
  local_port: int,
  remote_host: str,
  remote_port: int,
  auto: bool,
});
const hostAuthView = tagged<HostAuthView, 'kind'>('kind', {
  inline: { kind: oneOf('inline'), username: str, has_password: bool, key_id: nullable(uuid) },
  identity: { kind: oneOf('identity'), identity_id: uuid },
});
const hostView = record<HostView>({
  id: uuid,
  label: str,
  address: str,
  port: int,
  group_id: nullable(uuid),
  tags: list(str),
  auth: hostAuthView,
  startup_snippet_id: nullable(uuid),
  os: nullable(hostOs),
  pinned: bool,
  forwards: list(portForward),
  agent_forwarding: bool,
  created_at: int,
  updated_at: int,
});
const group = record<Group>({ id: uuid, name: str, parent_id: nullable(uuid), created_at: int, updated_at: int });
const identityView = record<IdentityView>({
  id: uuid,
  label: str,
  username: str,
  has_password: bool,
  key_id: nullable(uuid),
  created_at: int,
  updated_at: int,
});
const keyView = record<KeyView>({
  id: uuid,
  label: str,
  algorithm: str,
  public_key: str,
  fingerprint: str,
  encrypted: bool,
  has_passphrase: bool,
  origin: oneOf('generated', 'imported'),
  sync: bool,
  created_at: int,
  updated_at: int,
});
const snippet = record<Snippet>({
  id: uuid,
  name: str,
  description: str,
  script: str,
  package: str,
  targets: omittedWhenEmpty(list(uuid)),
  created_at: int,
  updated_at: int,
});
const cloudView = record<CloudView>({
  server: str,
  email: str,
  device_id: str,
  last_sync_at: nullable(int),
  revoked: bool,
  pending: int,
});
const vaultSnapshot = record<VaultSnapshot>({
  hosts: list(hostView),
  groups: list(group),
  identities: list(identityView),
  keys: list(keyView),
  snippets: list(snippet),
  settings: anything,
  cloud: nullable(cloudView),
});
const sharedCredentials = record<SharedCredentialsResult>({ hosts: list(uuid), identity: nullable(uuid) });

// The api's exports are these very types, not placeholders of the same names.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const exported: [
  Same<Api.HostView, HostView>,
  Same<Api.VaultSnapshot, VaultSnapshot>,
  Same<Api.IdentityView, IdentityView>,
  Same<Api.KeyView, KeyView>,
  Same<Api.Group, Group>,
  Same<Api.Snippet, Snippet>,
  Same<Api.SharedCredentialsResult, SharedCredentialsResult>,
] = [true, true, true, true, true, true, true];

// ---- the golden file

const { text: goldenText, cases } = golden('views.json');

// Which check each case must pass; a case with no rule fails.
const rules: [prefix: string, check: Check<unknown>][] = [
  ['host_view', as(hostView)],
  ['host_auth_view', as(hostAuthView)],
  ['host_os', as(hostOs)],
  ['port_forward', as(portForward)],
  ['identity_view', as(identityView)],
  ['key_view', as(keyView)],
  ['group', as(group)],
  ['snippet_', as(snippet)],
  ['cloud_view', as(cloudView)],
  ['shared_credentials', as(sharedCredentials)],
  ['snapshot', as(vaultSnapshot)],
];

describe('record view golden file', () => {
  it('every case matches its type', () => {
    expect(exported.every(Boolean)).toBe(true);
    const names = Object.keys(cases);
    expect(names.length).toBeGreaterThan(0);
    for (const name of names) {
      const rule = rules.find(([prefix]) => name.startsWith(prefix));
      expect(rule, `no rule for case ${name}`).toBeDefined();
      expect(rule![1](cases[name], name)).toEqual([]);
    }
  });
});

describe('record views as the front-end reads them', () => {
  it('absent values come as null, defaults are written', () => {
    expect(cases.host_view_identity).toMatchObject({
      group_id: null,
      tags: [],
      startup_snippet_id: null,
      os: null,
      pinned: false,
      forwards: [],
      agent_forwarding: false,
    });
    expect((cases.host_os as HostOs).family).toBeNull();
    expect(cases.snapshot_empty).toEqual({
      hosts: [],
      groups: [],
      identities: [],
      keys: [],
      snippets: [],
      settings: null,
      cloud: null,
    });
    expect(cases.shared_credentials_nothing_shared).toEqual({ hosts: [], identity: null });
  });

  it('secrets reach the front-end only as flags', () => {
    expect((cases.host_view_inline as HostView).auth).toEqual({
      kind: 'inline',
      username: 'root',
      has_password: true,
      key_id: 'f0000000-0000-4000-8000-00000000000f',
    });
    // A flag says whether a secret is stored, whatever its text.
    const flags: [name: string, read: (v: never) => boolean, expected: boolean][] = [
      ['host_view_inline_empty_password', (v: HostView) => v.auth.kind === 'inline' && v.auth.has_password, true],
      ['identity_view_empty_password', (v: IdentityView) => v.has_password, true],
      ['identity_view_no_secrets', (v: IdentityView) => v.has_password, false],
      ['key_view_imported_encrypted', (v: KeyView) => v.encrypted && v.has_passphrase, true],
      ['key_view_encrypted_passphrase_not_stored', (v: KeyView) => v.encrypted && !v.has_passphrase, true],
    ];
    for (const [name, read, expected] of flags) expect(read(cases[name] as never), name).toBe(expected);
    for (const word of ['SECRET', '"password"', '"passphrase"', '"private_key"', '"token"', '"vault_key"', '"user_id"'])
      expect(goldenText.includes(word), word).toBe(false);
  });

  it('a snippet leaves out its targets only when it has none', () => {
    expect('targets' in (cases.snippet_no_targets as Snippet)).toBe(false);
    expect((cases.snippet_targets as Snippet).targets).toHaveLength(2);
  });

  it('cloud: no account is null, a revoked device counts nothing pending', () => {
    expect((cases.snapshot_no_account as VaultSnapshot).cloud).toBeNull();
    expect((cases.snapshot_account as VaultSnapshot).cloud?.pending).toBeGreaterThan(0);
    expect((cases.snapshot_account_revoked as VaultSnapshot).cloud).toMatchObject({ revoked: true, pending: 0 });
    const line = goldenText.split('\n').find((l) => l.startsWith('"cloud_view":'));
    expect(line?.match(/"pending":([0-9]+)/)?.[1], 'u64 written in full').toBe('18446744073709551615');
  });

  it('the checks themselves reject a wrong view', () => {
    const host = cases.host_view_identity as Record<string, unknown>;
    const { agent_forwarding: _dropped, ...missing } = host;
    expect(hostView(missing, 'h')).toHaveLength(1);
    expect(hostView({ ...host, auth: { identity_id: 'x', kind: 'identity' } }, 'h')).toEqual([
      'h.auth: kind is not the first key',
    ]);
    expect(snippet({ ...(cases.snippet_no_targets as object), targets: [] }, 's')).toHaveLength(1);
    expect(snippet({ ...(cases.snippet_targets as object), targets: ['nope'] }, 's')).toHaveLength(1);
    expect(cloudView({ ...(cases.cloud_view as object), pending: null }, 'c')).toEqual(['c.pending: not an integer']);
  });
});
