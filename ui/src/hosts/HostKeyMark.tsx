import { KeyRound } from 'lucide-react';
import type { HostView } from '../api';
import { useT } from '../i18n';
import { useVault } from '../stores/vault';
import { hostKeyOf } from './catalogue';

// Which stored key a host signs in with, on its card; nothing without one.
export function HostKeyMark({ host }: { host: HostView }) {
  const t = useT();
  const identities = useVault((s) => s.snapshot.identities);
  const keys = useVault((s) => s.snapshot.keys);
  const { keyId, identity } = hostKeyOf(host, identities);
  const key = keyId === null ? undefined : keys.find((k) => k.id === keyId);
  if (!key) return null;
  const name = key.label || key.algorithm;
  const title = identity
    ? t('hosts.key.via', { key: name, identity: identity.label || identity.username })
    : t('hosts.key', { key: name });
  return (
    <span className="key-mark" title={title} data-testid="host-key-mark">
      <KeyRound size={11} /> {name}
    </span>
  );
}
