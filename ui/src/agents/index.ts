export { AgentsPanel, openAgentsSettings } from './AgentsPanel';
export { AgentsMark } from './AgentsMark';
export { AgentsSettings } from './AgentsSettings';
export { AgentClients } from './AgentClients';
export { CopyCommand } from './CopyCommand';
export { startAgentsBridge } from './bridge';
export { useAgents, agentClientName } from './store';
