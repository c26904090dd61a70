// The pages of the home view. The hosts, keychain, snippets, forwards, known
// hosts, cloud and settings modules each bring their own page; until one lands,
// its page here shows its heading and what the vault snapshot already tells.
import { Cable, KeyRound, Server, ShieldCheck } from 'lucide-react';
import type { ReactNode } from 'react';
import { useT } from '../i18n';
import { EmptyState, TipCard, shortcutHint } from '../kit';
import { hostAddress, hostTitle, sortHosts } from '../stores/hosts';
import { useVault } from '../stores/vault';

function Page({ title, extra, children }: { title: string; extra?: ReactNode; children?: ReactNode }) {
  return (
    <section className="page">
      <header className="page-head">
        <h1>{title}</h1>
        {extra}
        <div className="grow" />
      </header>
      <div className="page-body scroll">{children}</div>
    </section>
  );
}

export function HostsPage() {
  const t = useT();
  const snapshot = useVault((s) => s.snapshot);
  const hosts = [...snapshot.hosts].sort(sortHosts);
  return (
    <Page
      title={t('hosts.title')}
      extra={hosts.length > 0 && <span className="muted">{t('hosts.count', { n: hosts.length })}</span>}
    >
      {hosts.length === 0 ? (
        <EmptyState icon={<Server size={24} />} title={t('hosts.empty.title')} text={t('hosts.empty.text')} />
      ) : (
        <>
          <TipCard id="hosts" title={t('tip.hosts.title')}>
            {t('tip.hosts.text', { newHost: shortcutHint('new_host'), newTab: shortcutHint('new_tab') })}
          </TipCard>
          <div className="grid">
            {hosts.map((host) => (
              <div key={host.id} className="card">
                <div className="card-icon">
                  <Server size={18} />
                </div>
                <div className="card-main">
                  <div className="card-title">{hostTitle(host)}</div>
                  <div className="card-sub">{hostAddress(host, snapshot)}</div>
                </div>
              </div>
            ))}
          </div>
        </>
      )}
    </Page>
  );
}

export function KeychainPage() {
  const t = useT();
  return (
    <Page title={t('keychain.title')}>
      <TipCard id="keychain" title={t('tip.keychain.title')}>
        {t('tip.keychain.text')}
      </TipCard>
      <EmptyState icon={<KeyRound size={24} />} text={t('keychain.local_note')} />
    </Page>
  );
}

export function ForwardsPage() {
  const t = useT();
  return (
    <Page title={t('fwd.title')}>
      <EmptyState icon={<Cable size={24} />} title={t('fwd.title')} text={t('fwd.empty.text')} />
    </Page>
  );
}

export function KnownHostsPage() {
  const t = useT();
  return (
    <Page title={t('known.title')}>
      <EmptyState icon={<ShieldCheck size={24} />} text={t('known.empty')} />
    </Page>
  );
}

export function CloudPage() {
  const t = useT();
  return <Page title={t('cloud.title')} />;
}

export { SettingsPage } from '../settings';
export { SnippetsPage } from '../snippets/SnippetsPage';
