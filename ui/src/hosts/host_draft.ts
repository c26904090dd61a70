// What the host form holds while it is typed in, kept across the panel being
// shown again for the same host (from a tab's card, say) and dropped with
// any other panel.
import { create } from 'zustand';
import { hostPanelKey } from '../stores/hosts';
import { useUi } from '../stores/ui';
import type { HostFormValues } from './catalogue';

export type HostDraft = HostFormValues & { key: string };

interface HostDraftState {
  draft: HostDraft | null;
  setDraft(draft: HostDraft | null): void;
}

export const useHostDraft = create<HostDraftState>()((set) => ({
  draft: null,
  setDraft: (draft) => set({ draft }),
}));

useUi.subscribe((s, before) => {
  if (s.hostPanel === before.hostPanel) return;
  const draft = useHostDraft.getState().draft;
  if (draft && (!s.hostPanel || hostPanelKey(s.hostPanel) !== draft.key)) useHostDraft.getState().setDraft(null);
});
