// The pages of the home view. The hosts, keychain, snippets, forwards, known
// hosts, cloud and settings modules each bring their own page; until one lands,
// its page here shows its heading and what the vault snapshot already tells.
import { Cable } from 'lucide-react';
import type { ReactNode } from 'react';
import { useT } from '../i18n';
import { EmptyState } from '../kit';

export { HostsPage } from '../hosts/HostsPage';
export { KeychainPage } from '../keychain/KeychainPage';
export { KnownHostsPage } from '../keychain/KnownHostsPage';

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

export function ForwardsPage() {
  const t = useT();
  return (
    <Page title={t('fwd.title')}>
      <EmptyState icon={<Cable size={24} />} title={t('fwd.title')} text={t('fwd.empty.text')} />
    </Page>
  );
}

export { CloudPage } from '../cloud';

export { SettingsPage } from '../settings';
export { SnippetsPage } from '../snippets/SnippetsPage';
