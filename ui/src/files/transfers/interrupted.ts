// Transfers that were still running when the program last ended: the back end
// hands them over once, with the first status of a start, and the page shows
// them until the user has read them.
import { create } from 'zustand';
import type { TransferNote } from '../../api';
import { useVault } from '../../stores/vault';

interface InterruptedState {
  notes: TransferNote[];
  dismiss(): void;
}

export const useInterrupted = create<InterruptedState>()((set) => ({
  notes: [],
  dismiss: () => set({ notes: [] }),
}));

// Kept apart from the status, which a vault retry replaces without them.
export function showInterruptedTransfers(): void {
  const notes = useVault.getState().status?.interrupted_transfers;
  if (!Array.isArray(notes) || notes.length === 0) return;
  const readable = notes.filter(
    (n) => typeof n === 'object' && n !== null && typeof n.source === 'string' && typeof n.target === 'string',
  );
  if (readable.length > 0) useInterrupted.setState({ notes: [...useInterrupted.getState().notes, ...readable] });
}
