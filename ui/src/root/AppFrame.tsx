import { InterruptedTransfersDialog } from '../files';
import { HomeView } from '../home/HomeView';
import { VaultErrorScreen } from '../home/VaultErrorScreen';
import { TextFieldMenu, Toasts, classNames } from '../kit';
import { nativeHandler } from '../shell/gtk_transport';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { GuestDialog, GuestTabView } from '../share';
import { SetupWizard, Welcome } from '../setup';
import { TabBar } from '../tabbar';
import { NewTabPage, RunGroupView, TerminalTabView } from '../terminal/views';
import { StatusLine } from './StatusLine';
import { useKeyboardLeavesHiddenViews } from './use_keyboard_leaves_hidden_views';

function Body() {
  const loaded = useVault((s) => s.loaded);
  const failed = useVault((s) => s.loadError !== null);
  const cloudAvailable = useVault((s) => s.status?.cloud_available === true);
  const hasAccount = useVault((s) => s.snapshot.cloud !== null);
  const welcomed = useSettings((s) => s.welcomed);
  const setupDone = useSettings((s) => s.setupDone);
  const tabs = useUi((s) => s.tabs);
  const guests = useUi((s) => s.guests);
  const active = useUi((s) => s.active);
  useKeyboardLeavesHiddenViews(active);

  const group = tabs.find((tab) => tab.id === active)?.group ?? null;
  const content = () => {
    if (!loaded) return null;
    if (failed) return <VaultErrorScreen />;
    const welcoming = cloudAvailable && !hasAccount && !welcomed;
    return (
      <>
        {active === 'home' && (!setupDone ? <SetupWizard /> : welcoming ? <Welcome /> : <HomeView />)}
        {active === 'new' && <NewTabPage />}
        {group && <RunGroupView tabs={tabs.filter((tab) => tab.group?.id === group.id)} active={active} />}
        {tabs.map((tab) => (
          <TerminalTabView key={tab.id} tab={tab} active={tab.id === active} />
        ))}
        {guests.map((guest) => (
          <GuestTabView key={guest.id} guest={guest} active={guest.id === active} />
        ))}
      </>
    );
  };
  return <main className={classNames('body', group && 'grouped')}>{content()}</main>;
}

export function AppFrame() {
  return (
    <div className="app">
      {/* The window has no system decorations: the tab bar is its title bar. */}
      <TabBar />
      <Body />
      <GuestDialog />
      <InterruptedTransfersDialog />
      {/* The developer corner stays out of the application's own window. */}
      {!nativeHandler() && <StatusLine />}
      <Toasts />
      <TextFieldMenu />
    </div>
  );
}
