// The window's side of the agents bridge: answers every agent-call, follows
// the connected clients, and turns the application's endpoint on and off
// with the `agents` setting.
import { api, on, touchUi, type AgentCall } from '../api';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { useAgents } from './store';

const ignore = () => {};

function applyAgentsSetting(on: boolean): void {
  if (!on) {
    useAgents.setState({ access: {}, clients: [] });
    api.agentListen(false).catch(ignore);
  } else {
    api.agentListen(true).catch(ignore);
  }
}

async function answerCall(call: AgentCall): Promise<void> {
  let result: { text: string; error?: boolean };
  try {
    // The tools are fetched with the first call: the first page does without them.
    const { runAgentTool } = await import('./tools');
    result = await runAgentTool({ tool: call.tool, arguments: call.arguments ?? {} });
  } catch (error) {
    result = { text: error instanceof Error ? error.message : String(error), error: true };
  }
  await api.agentReply(call.id, result.text, result.error ?? false).catch(ignore);
}

let started = false;

export function startAgentsBridge(): void {
  if (touchUi || started) return;
  started = true;
  on('agent-call', (call) => void answerCall(call));
  on('agent-clients', (clients) => {
    useAgents.setState({ clients: Array.isArray(clients) ? clients : [] });
  });
  applyAgentsSetting(useSettings.getState().agents);
  api
    .agentInfo()
    .then((info) => useAgents.setState({ clients: info.clients }))
    .catch(ignore);
  useSettings.subscribe((state, before) => {
    if (state.agents !== before.agents) applyAgentsSetting(state.agents);
  });
  useUi.subscribe((state, before) => {
    if (state.tabs === before.tabs) return;
    dropClosedTabs(state.tabs.map((tab) => tab.id));
  });
}

// Closing a tab ends its access.
export function dropClosedTabs(liveIds: string[]): void {
  const live = new Set(liveIds);
  const access = useAgents.getState().access;
  const gone = Object.keys(access).filter((id) => !live.has(id));
  if (gone.length === 0) return;
  const kept = { ...access };
  for (const id of gone) delete kept[id];
  useAgents.setState({ access: kept });
}
