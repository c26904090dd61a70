// Recently connected hosts, newest first, for the new-tab page.
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

export const RECENT_KEY = 'kelvo.recent';
export const RECENT_MAX = 10;

export interface RecentEntry {
  hostId: string;
  at: number;
}

interface RecentState {
  entries: RecentEntry[];
  note(hostId: string): void;
}

export const useRecentHosts = create<RecentState>()(
  persist(
    (set) => ({
      entries: [],
      note: (hostId) =>
        set((s) => ({
          entries: [{ hostId, at: Date.now() }, ...s.entries.filter((e) => e.hostId !== hostId)].slice(0, RECENT_MAX),
        })),
    }),
    {
      name: RECENT_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ entries: s.entries }),
    },
  ),
);
