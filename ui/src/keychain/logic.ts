// The keychain's and known hosts' pure rules, apart from the views.
import type { AppError, HostView, IdentityView, KeyView, VaultSnapshot, KnownHost } from '../api';
import { hostKeyOf } from '../hosts';
import { errorText } from '../i18n';
import { hostTitle } from '../stores/hosts';

export interface KeyUse {
  host: HostView;
  identity: IdentityView | null;
}

// Which hosts sign in with each key, directly or through their identity.
export function keyUsage(snapshot: Pick<VaultSnapshot, 'hosts' | 'identities'>): Map<string, KeyUse[]> {
  const usage = new Map<string, KeyUse[]>();
  for (const host of snapshot.hosts) {
    const { keyId, identity } = hostKeyOf(host, snapshot.identities);
    if (keyId === null) continue;
    const list = usage.get(keyId) ?? [];
    list.push({ host, identity });
    usage.set(keyId, list);
  }
  for (const list of usage.values()) list.sort((a, b) => hostTitle(a.host).localeCompare(hostTitle(b.host)));
  return usage;
}

// What blocks deleting a key: hosts holding it inline and identities holding it,
// whether or not a host uses those identities.
export function keyUseCount(keyId: string, snapshot: Pick<VaultSnapshot, 'hosts' | 'identities'>): number {
  const inline = snapshot.hosts.filter((h) => h.auth.kind === 'inline' && h.auth.key_id === keyId).length;
  return inline + snapshot.identities.filter((i) => i.key_id === keyId).length;
}

export const identityUseCount = (identityId: string, hosts: HostView[]) =>
  hosts.filter((h) => h.auth.kind === 'identity' && h.auth.identity_id === identityId).length;

export const publicLine = (key: Pick<KeyView, 'public_key' | 'label'>) => `${key.public_key} ${key.label}`.trim();

export const keyName = (key: Pick<KeyView, 'label' | 'algorithm'>) => (key.label !== '' ? key.label : key.algorithm);

// A picked file's name as a key label: the folder and a private-key extension dropped.
export function labelFromFileName(name: string): string {
  const base = name.split(/[\\/]/).pop() ?? name;
  return base.replace(/\.(pem|ppk|key)$/i, '');
}

export const MAX_KEY_FILE_BYTES = 65_536;

// Key failures whose detail the back end words the same every time, and the
// dictionary text each shows instead of it.
const KEY_DETAIL_TEXTS = new Map([
  ['the passphrase is wrong', 'prompt.passphrase.retry'],
  ['DSA keys are not supported', 'key.unsupported.dsa'],
  ['keys held on a security key are not supported', 'key.unsupported.security_key'],
]);

// The import dialog's line for a failure: the text of a known key failure,
// else the code's text followed by the detail.
export function keyFailureText(failure: AppError, t: (key: string) => string): string {
  const own = failure.code === 'key' && failure.detail ? KEY_DETAIL_TEXTS.get(failure.detail) : undefined;
  if (own) return t(own);
  return failure.detail ? `${errorText(failure)}: ${failure.detail}` : errorText(failure);
}

export function sortKnownHosts(list: KnownHost[]): KnownHost[] {
  return [...list].sort((a, b) => a.host.localeCompare(b.host) || a.port - b.port);
}

export const knownHostText = (entry: Pick<KnownHost, 'host' | 'port'>) =>
  entry.port === 22 ? entry.host : `${entry.host}:${entry.port}`;

// The key row's sync chip: whether the key syncs, and whether an account is
// there to carry it yet.
export function keySyncChip(key: Pick<KeyView, 'sync'>, signedIn: boolean) {
  const state = !key.sync ? 'local' : signedIn ? 'cloud' : 'waiting';
  return {
    ok: key.sync,
    text: `key.sync.${state}`,
    hint: `key.sync.${state}.hint`,
    click: key.sync ? 'key.sync.disable.click' : 'key.sync.enable.click',
  };
}

// The one fact of the sync dialog that depends on the key's own passphrase; a
// key with no passphrase, or one saved beside it, rests on the account alone.
export function keySyncPassphraseFact(key: Pick<KeyView, 'encrypted' | 'has_passphrase'>) {
  if (!key.encrypted) return { text: 'key.sync.fact.no_passphrase', warn: true };
  if (key.has_passphrase) return { text: 'key.sync.fact.passphrase_saved', warn: true };
  return { text: 'key.sync.fact.passphrase_kept', warn: false };
}
