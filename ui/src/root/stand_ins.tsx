// Views of the frame that their own modules bring: the first-run set-up and the
// welcome screen, the new-tab page, terminal and guest tabs, run groups and the
// join dialog. Until each lands, its stand-in keeps the frame's structure.
import { Plus, Terminal } from 'lucide-react';
import { useT } from '../i18n';
import { EmptyState } from '../kit';
import { HomeView } from '../home/HomeView';
import type { GuestTabState, TabState } from '../stores/ui';

// The set-up and welcome steps are not here yet; the home view stands in.
export const SetupWizard = HomeView;
export const Welcome = HomeView;

export function NewTabPage() {
  const t = useT();
  return (
    <div className="newtab">
      <EmptyState icon={<Plus size={24} />} title={t('newtab.title')} />
    </div>
  );
}

export function RunGroupView(_props: { tabs: TabState[]; active: string }) {
  return <div className="run-side" />;
}

export function TerminalTabView({ tab, active }: { tab: TabState; active: boolean }) {
  return (
    <div className="term-tab" hidden={!active} data-tab={tab.id}>
      <EmptyState icon={<Terminal size={24} />} title={tab.title} />
    </div>
  );
}

export function GuestTabView({ guest, active }: { guest: GuestTabState; active: boolean }) {
  return <div className="guest-tab" hidden={!active} data-guest={guest.id} />;
}

export function GuestDialog() {
  return null;
}
