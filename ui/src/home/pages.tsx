// The pages of the home view. The hosts, keychain, snippets, forwards, known
// hosts, cloud and settings modules each bring their own page; until one lands,
// its page here shows its heading and what the vault snapshot already tells.
import type { ReactNode } from 'react';
import { useT } from '../i18n';

export { HostsPage } from '../hosts/HostsPage';
export { KeychainPage } from '../keychain/KeychainPage';
export { KnownHostsPage } from '../keychain/KnownHostsPage';
export { ForwardsPage } from '../hosts/ForwardsPage';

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

export function CloudPage() {
  const t = useT();
  return <Page title={t('cloud.title')} />;
}

export { SettingsPage } from '../settings';
export { SnippetsPage } from '../snippets/SnippetsPage';
