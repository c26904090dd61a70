// The hosts page's pure rules: counts, breadcrumb, drop acceptance and
// the host form's validation and input. Kept apart from the views so the tables
// in the tests reach them directly.
import type { Group, HostInput, HostView, IdentityView, SecretInput, SharedCredentialsResult, VaultSnapshot } from '../api';
import { shownHostAddress, shownHostTitle } from '../kit';
import { hostAddress, sortHosts } from '../stores/hosts';
import { hostSearchText, queryWords, searchTextMatches } from '../stores/host_search';

export function allTags(hosts: HostView[]): string[] {
  return [...new Set(hosts.flatMap((h) => h.tags))].sort((a, b) => a.localeCompare(b));
}

// Hosts directly in the group plus those of every subgroup, however deep; a
// cycle in parent links counts each group once.
export function recursiveCount(groupId: string, snapshot: Pick<VaultSnapshot, 'hosts' | 'groups'>): number {
  const seen = new Set<string>();
  const walk = (id: string): number => {
    if (seen.has(id)) return 0;
    seen.add(id);
    let n = snapshot.hosts.filter((h) => h.group_id === id).length;
    for (const g of snapshot.groups) if (g.parent_id === id) n += walk(g.id);
    return n;
  };
  return walk(groupId);
}

// The current group's ancestors and itself, outermost first.
export function breadcrumb(groupId: string | null, groups: Group[]): Group[] {
  const byId = new Map(groups.map((g) => [g.id, g]));
  const chain: Group[] = [];
  let id = groupId;
  while (id !== null && !chain.some((g) => g.id === id)) {
    const group = byId.get(id);
    if (!group) break;
    chain.unshift(group);
    id = group.parent_id;
  }
  return chain;
}

export type DragPayload = { kind: 'host'; data: string } | { kind: 'group'; data: string };

export function acceptsDrop(
  target: string | null,
  payload: DragPayload,
  snapshot: Pick<VaultSnapshot, 'hosts' | 'groups'>,
): boolean {
  if (payload.kind === 'host') {
    const host = snapshot.hosts.find((h) => h.id === payload.data);
    return host !== undefined && host.group_id !== target;
  }
  const group = snapshot.groups.find((g) => g.id === payload.data);
  return group !== undefined && group.id !== target && group.parent_id !== target;
}

// A saved host as the page searches and draws it: its title and address line
// as shown (the display rule applied) and the lower-cased text a query's words
// are looked for in.
export interface CatalogueEntry {
  host: HostView;
  title: string;
  address: string;
  text: string;
}

// Every host in the order the cards show them (pinned first, then by title).
// Built once per catalogue, not per keystroke: with thousands of hosts the
// per-host text and the sort were most of a keystroke's time. Filtering this
// list keeps its order, so no search sorts again. Snapshots are replaced, never
// changed in place, so the host list's identity stands for its content.
const indexes = new WeakMap<HostView[], { identities: IdentityView[]; entries: CatalogueEntry[] }>();

export function catalogueIndex(snapshot: Pick<VaultSnapshot, 'hosts' | 'identities'>): CatalogueEntry[] {
  const cached = indexes.get(snapshot.hosts);
  if (cached && cached.identities === snapshot.identities) return cached.entries;
  const entries = snapshot.hosts
    .map((host) => ({
      host,
      title: shownHostTitle(host),
      address: shownHostAddress(host, snapshot),
      text: hostSearchText(host, hostAddress(host, snapshot)),
    }))
    .sort((a, b) => sortHosts(a.host, b.host));
  indexes.set(snapshot.hosts, { identities: snapshot.identities, entries });
  return entries;
}

export interface ShownCards {
  searching: boolean;
  groups: Group[];
  entries: CatalogueEntry[];
  hosts: HostView[];
}

export function shownCards(
  snapshot: Pick<VaultSnapshot, 'hosts' | 'groups' | 'identities'>,
  current: string | null,
  query: string,
  tag: string | null,
): ShownCards {
  const searching = query.trim() !== '' || tag !== null;
  const index = catalogueIndex(snapshot);
  let groups: Group[] = [];
  let entries: CatalogueEntry[];
  if (searching) {
    const words = queryWords(query);
    entries = index.filter((e) => (tag === null || e.host.tags.includes(tag)) && searchTextMatches(e.text, words));
  } else {
    groups = snapshot.groups.filter((g) => g.parent_id === current).sort((a, b) => a.name.localeCompare(b.name));
    entries = index.filter((e) => e.host.group_id === current);
  }
  return { searching, groups, entries, hosts: entries.map((e) => e.host) };
}

// ---- The host form ----

export interface HostFormValues {
  label: string;
  address: string;
  port: string;
  groupId: string | null;
  tags: string[];
  authKind: 'inline' | 'identity';
  username: string;
  password: SecretInput;
  keyId: string | null;
  identityId: string | null;
  startupId: string | null;
  agentForwarding: boolean;
}

export function startValues(host: HostView | undefined, groupId: string | null, identities: IdentityView[]): HostFormValues {
  const inline = host?.auth.kind === 'inline' ? host.auth : null;
  return {
    label: host?.label ?? '',
    address: host?.address ?? '',
    port: host ? String(host.port) : '22',
    groupId: host ? host.group_id : groupId,
    tags: host?.tags ?? [],
    authKind: host?.auth.kind ?? 'inline',
    username: inline?.username ?? '',
    password: inline?.has_password ? { action: 'keep' } : { action: 'set', value: '' },
    keyId: inline?.key_id ?? null,
    identityId: host?.auth.kind === 'identity' ? host.auth.identity_id : (identities[0]?.id ?? null),
    startupId: host?.startup_snippet_id ?? null,
    agentForwarding: host?.agent_forwarding ?? false,
  };
}

// What the port field keeps of a typed text.
export const filterPort = (text: string) => text.replace(/\D/g, '').slice(0, 5);

export function portValid(text: string): boolean {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return false;
  const n = Number(trimmed);
  return n >= 1 && n <= 65535;
}

// C0, DEL and C1 controls: a NUL would cut what the connection uses short of
// what the form shows, so the vault refuses them in addresses and user names.
export const hasControl = (text: string) => /[\u0000-\u001f\u007f-\u009f]/.test(text);

export const addressValid = (text: string) => text.trim() !== '' && !/\s/.test(text.trim()) && !hasControl(text);

export interface FormProblems {
  address: boolean;
  port: boolean;
  identity: boolean;
  username: boolean;
}

export function formProblems(values: HostFormValues): FormProblems {
  return {
    address: !addressValid(values.address),
    port: !portValid(values.port),
    identity: values.authKind === 'identity' && values.identityId === null,
    username: values.authKind === 'inline' && hasControl(values.username),
  };
}

export const formValid = (p: FormProblems) => !p.address && !p.port && !p.identity && !p.username;

export function hostInput(values: HostFormValues, host: HostView | undefined): HostInput {
  const saved = host?.auth.kind === 'inline' && host.auth.has_password;
  const password: SecretInput =
    saved && values.password.action === 'set' && values.password.value === '' ? { action: 'keep' } : values.password;
  return {
    id: host?.id ?? null,
    label: values.label,
    address: values.address,
    port: Number(values.port.trim()),
    group_id: values.groupId,
    tags: values.tags,
    startup_snippet_id: values.startupId,
    agent_forwarding: values.agentForwarding,
    // formProblems keeps a host that signs in with an identity from being saved without one.
    auth:
      values.authKind === 'identity'
        ? { kind: 'identity', identity_id: values.identityId ?? '' }
        : { kind: 'inline', username: values.username, password, key_id: values.keyId },
  };
}

// ---- Credentials other hosts share, and the keys agent forwarding offers ----

export interface SharedHint {
  // The identity that already holds these credentials, when it still exists.
  identity: IdentityView | null;
  // At most three other hosts by title; `rest` counts the ones left unnamed.
  named: string[];
  rest: number;
  others: number;
}

export const SHARED_NAMED_MAX = 3;

// The hint only makes sense while the form still holds the host's saved inline
// credentials: a typed password or another user or key is no longer "the same".
export function sharedHint(
  values: HostFormValues,
  host: HostView | undefined,
  shared: SharedCredentialsResult | null,
  snapshot: Pick<VaultSnapshot, 'hosts' | 'identities'>,
): SharedHint | null {
  if (!host || !shared || host.auth.kind !== 'inline') return null;
  if (values.authKind !== 'inline' || values.username !== host.auth.username || values.keyId !== host.auth.key_id) return null;
  const pw = values.password;
  if (!(pw.action === 'keep' || (pw.action === 'set' && pw.value === ''))) return null;
  const identity = shared.identity === null ? null : (snapshot.identities.find((i) => i.id === shared.identity) ?? null);
  const titles = shared.hosts
    .map((id) => snapshot.hosts.find((h) => h.id === id))
    .filter((h): h is HostView => h !== undefined)
    .map(shownHostTitle);
  if (titles.length === 0 && identity === null) return null;
  return {
    identity,
    named: titles.slice(0, SHARED_NAMED_MAX),
    rest: Math.max(0, titles.length - SHARED_NAMED_MAX),
    others: titles.length,
  };
}

// Keys the agent can sign with without asking: plain ones, or protected ones
// whose passphrase is saved.
export function agentKeys<K extends { encrypted: boolean; has_passphrase: boolean }>(keys: K[]) {
  return {
    usable: keys.filter((k) => !k.encrypted || k.has_passphrase),
    locked: keys.filter((k) => k.encrypted && !k.has_passphrase),
  };
}

// The key a host signs in with: its own, or its identity's, and that identity.
export function hostKeyOf(host: HostView, identities: IdentityView[]): { keyId: string | null; identity: IdentityView | null } {
  if (host.auth.kind === 'inline') return { keyId: host.auth.key_id, identity: null };
  const id = host.auth.identity_id;
  const identity = identities.find((i) => i.id === id) ?? null;
  return { keyId: identity?.key_id ?? null, identity };
}
