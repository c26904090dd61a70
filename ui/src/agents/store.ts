// What the front-end keeps of the agents bridge, in memory only: every tab
// starts closed to agents after a restart.
import { create } from 'zustand';
import type { AgentClient } from '../api';

export type AgentAccess = 'read' | 'control';

// A client counts as recently active this long after its last call.
export const RECENT_MS = 600_000;
// A tab's mark stays busy this long after a tool touched it.
export const BUSY_MS = 2500;

export interface AgentsState {
  access: Record<string, AgentAccess>;
  clients: AgentClient[];
  touched: Record<string, number>;
  setAccess(tabId: string, value: AgentAccess | null): void;
}

export const useAgents = create<AgentsState>()((set) => ({
  access: {},
  clients: [],
  touched: {},
  setAccess: (tabId, value) =>
    set((state) => {
      const access = { ...state.access };
      if (value === null) delete access[tabId];
      else access[tabId] = value;
      return { access };
    }),
}));

export function touchTab(tabId: string, at = Date.now()): void {
  useAgents.setState((state) => ({ touched: { ...state.touched, [tabId]: at } }));
}

const displayNames: Record<string, string> = {
  'claude-code': 'Claude Code',
  'codex-mcp-client': 'Codex',
  codex: 'Codex',
  cursor: 'Cursor',
  'gemini-cli-mcp-client': 'Gemini CLI',
};

// The name an agent program is shown under.
export function agentClientName(name: string): string {
  return displayNames[name.toLowerCase()] ?? name;
}

// One chip per display name, in the order of first appearance, with its count of connections.
export function clientChips(clients: AgentClient[]): { name: string; count: number }[] {
  const chips = new Map<string, number>();
  for (const client of clients) {
    const name = agentClientName(client.name);
    chips.set(name, (chips.get(name) ?? 0) + 1);
  }
  return [...chips].map(([name, count]) => ({ name, count }));
}
