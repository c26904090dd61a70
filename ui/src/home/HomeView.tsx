import { Settings, Terminal } from 'lucide-react';
import { useEffect, useRef, type ReactElement } from 'react';
import { useT } from '../i18n';
import { classNames } from '../kit';
import { openLocalTab } from '../services';
import { useUi, type HomeViewId } from '../stores/ui';
import { useVault } from '../stores/vault';
import { navItems } from './nav_items';
import { CloudPage, ForwardsPage, HostsPage, KeychainPage, KnownHostsPage, SettingsPage, SnippetsPage } from './pages';

const pages: Record<HomeViewId, () => ReactElement> = {
  hosts: HostsPage,
  keychain: KeychainPage,
  snippets: SnippetsPage,
  forwards: ForwardsPage,
  known_hosts: KnownHostsPage,
  cloud: CloudPage,
  settings: SettingsPage,
};

export function HomeView() {
  const t = useT();
  const view = useUi((s) => s.view);
  const setView = useUi((s) => s.setView);
  const snapshot = useVault((s) => s.snapshot);
  const version = useVault((s) => s.status?.version);
  const Page = pages[view] ?? HostsPage;
  const sidebar = useRef<HTMLElement>(null);
  // A page opened from elsewhere (the account menu, a link) leaves no sidebar
  // entry looking chosen: the one the keyboard was on lets go.
  useEffect(() => {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && sidebar.current?.contains(focused) && focused.dataset.view !== view) focused.blur();
  }, [view]);
  return (
    <div className="home">
      <nav className="sidebar" ref={sidebar}>
        {navItems.map(({ view: id, label, icon: Icon, count }) => {
          const n = count?.(snapshot) ?? 0;
          return (
            <button
              key={id}
              type="button"
              className={classNames('nav-item', view === id && 'active')}
              data-view={id}
              onClick={() => setView(id)}
            >
              <Icon size={16} />
              <span>{t(label)}</span>
              {n > 0 && <span className="count">{n}</span>}
            </button>
          );
        })}
        <button type="button" className="nav-item nav-local" onClick={openLocalTab}>
          <Terminal size={16} />
          <span>{t('nav.local')}</span>
        </button>
        <div className="spacer" />
        <button
          type="button"
          className={classNames('nav-item', view === 'settings' && 'active')}
          data-view="settings"
          onClick={() => setView('settings')}
        >
          <Settings size={16} />
          <span>{t('nav.settings')}</span>
        </button>
        {version !== undefined && <div className="sidebar-version selectable">Kelvo {version}</div>}
      </nav>
      <div className="content">
        <Page />
      </div>
    </div>
  );
}
