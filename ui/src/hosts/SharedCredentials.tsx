// The hint under a host's inline credentials when other hosts keep the same
// ones: gathering them into one identity means one place to change a password.
import { Users } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api, type HostView, type SharedCredentialsResult } from '../api';
import { useT, visibleName } from '../i18n';
import { withToast } from '../kit';
import { useVault } from '../stores/vault';
import type { SharedHint } from './catalogue';

// Asks the back end again whenever the host or the hosts and identities around
// it change; an answer that arrives after a newer question is dropped.
export function useSharedCredentials(host: HostView | undefined): SharedCredentialsResult | null {
  const hosts = useVault((s) => s.snapshot.hosts);
  const identities = useVault((s) => s.snapshot.identities);
  const [shared, setShared] = useState<SharedCredentialsResult | null>(null);
  const id = host?.auth.kind === 'inline' ? host.id : null;
  useEffect(() => {
    setShared(null);
    if (id === null) return;
    let current = true;
    api.hostSharedCredentials(id).then(
      (answer) => {
        if (current) setShared(answer);
      },
      () => {
        // Nothing to hint at.
      },
    );
    return () => {
      current = false;
    };
  }, [id, hosts, identities]);
  return shared;
}

export function SharedCredentials({
  host,
  shared,
  hint,
  onGathered,
}: {
  host: HostView;
  shared: SharedCredentialsResult;
  hint: SharedHint;
  onGathered(identityId: string): void;
}) {
  const t = useT();
  const [label, setLabel] = useState('');
  const [busy, setBusy] = useState(false);
  const username = host.auth.kind === 'inline' ? host.auth.username : '';
  const shownUser = visibleName(username);
  const names = hint.named.join(', ') + (hint.rest > 0 ? ` ${t('host.shared.more', { n: hint.rest })}` : '');
  const gather = async () => {
    if (busy) return;
    setBusy(true);
    const identity = await withToast(
      () => api.hostGatherCredentials(host.id, label.trim() || username),
      t('host.shared.done', { n: shared.hosts.length + 1 }),
    );
    setBusy(false);
    if (identity) onGathered(identity.id);
  };
  return (
    <div className="shared-hint" data-testid="shared-hint">
      <Users size={15} className="shared-icon" />
      <div className="shared-main">
        {hint.identity && (
          <p>{t('host.shared.identity', { name: visibleName(hint.identity.label || hint.identity.username) })}</p>
        )}
        {hint.others > 0 && <p>{t('host.shared.text', { n: hint.others, names })}</p>}
        <p className="muted">{t(hint.identity ? 'host.shared.why.identity' : 'host.shared.why')}</p>
        <div className="row">
          {!hint.identity && (
            <input
              className="input grow"
              aria-label={t('host.shared.label', { name: shownUser })}
              placeholder={t('host.shared.label', { name: shownUser })}
              spellCheck={false}
              value={label}
              onChange={(e) => setLabel(e.target.value)}
              onKeyDown={(e) => {
                // Enter gathers here instead of saving the whole form.
                if (e.key === 'Enter') {
                  e.preventDefault();
                  void gather();
                }
              }}
            />
          )}
          <button type="button" className="btn small" disabled={busy} onClick={() => void gather()}>
            {t(hint.identity ? 'host.shared.use' : 'host.shared.action')}
          </button>
        </div>
      </div>
    </div>
  );
}
