import { LayoutGrid, Plus, X } from 'lucide-react';
import { useT } from '../i18n';
import { classNames } from '../kit';
import { useUi } from '../stores/ui';
import { closeTab } from '../services';
import { WindowControls } from './WindowControls';

// The window has no system decorations: this bar is its title bar. The bar and
// its spacer carry the drag-region attribute; their children do not. It holds
// the home tab, the open tabs and the window buttons; reordering, the tab menu
// and the tab tools come with the full tab bar.
export function TitleBar() {
  const t = useT();
  const tabs = useUi((s) => s.tabs);
  const guests = useUi((s) => s.guests);
  const active = useUi((s) => s.active);
  const newTab = useUi((s) => s.newTab);
  const ui = useUi.getState;
  return (
    <header className="titlebar" data-testid="titlebar" data-kelvo-drag-region="">
      <span className="titlebar-name" data-testid="titlebar-title">
        Kelvo
      </span>
      <div className="tabs" role="tablist">
        <button
          type="button"
          role="tab"
          aria-selected={active === 'home'}
          className={classNames('tab', 'pinned', active === 'home' && 'active')}
          data-testid="tab-home"
          onMouseDown={() => ui().activate('home')}
        >
          <LayoutGrid size={14} />
          <span className="tab-title">{t('tab.home')}</span>
        </button>
        {tabs.map((tab) => (
          <div
            key={tab.id}
            role="tab"
            aria-selected={active === tab.id}
            className={classNames('tab', active === tab.id && 'active')}
            title={tab.title}
            data-tab={tab.id}
            onMouseDown={(event) => event.button === 0 && ui().activate(tab.id)}
          >
            <span className={classNames('dot', tab.status)} />
            <span className="tab-title">{tab.title}</span>
            <button
              type="button"
              className="tab-close"
              aria-label={t('tab.close')}
              onMouseDown={(event) => event.stopPropagation()}
              onClick={() => closeTab(tab.id)}
            >
              <X size={13} />
            </button>
          </div>
        ))}
        {guests.map((guest) => (
          <div
            key={guest.id}
            role="tab"
            aria-selected={active === guest.id}
            className={classNames('tab', active === guest.id && 'active')}
            onMouseDown={() => ui().activate(guest.id)}
          >
            <span className="tab-title">{guest.title}</span>
          </div>
        ))}
        {newTab ? (
          <div
            role="tab"
            aria-selected={active === 'new'}
            className={classNames('tab', active === 'new' && 'active')}
            onMouseDown={() => ui().activate('new')}
          >
            <Plus size={14} />
            <span className="tab-title">{t('newtab.title')}</span>
            <button
              type="button"
              className="tab-close"
              aria-label={t('tab.close')}
              onMouseDown={(event) => event.stopPropagation()}
              onClick={() => ui().closeNewTab()}
            >
              <X size={13} />
            </button>
          </div>
        ) : (
          <button
            type="button"
            className="tab-add"
            title={t('newtab.open')}
            aria-label={t('newtab.open')}
            onClick={() => ui().openNewTab()}
          >
            <Plus size={15} />
          </button>
        )}
      </div>
      <div className="titlebar-drag" data-testid="titlebar-drag" data-kelvo-drag-region="" />
      <WindowControls />
    </header>
  );
}
