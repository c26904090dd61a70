// The four agent tools, run on the terminal tabs the user opened to agents:
// on the widget's buffer and through the tab's ordinary input path. Their
// answers are fixed English texts for the agent, not dictionary texts.
import { isLocalTab, hostAddress } from '../stores/hosts';
import { useSettings } from '../stores/settings';
import { useUi, type TabState } from '../stores/ui';
import { useVault } from '../stores/vault';
import { pressedKeys, sessionOf, type TypedText } from '../terminal';
import { bufferLines, cursorLineText, cutOutput, lastLines, onAlternateScreen, type TerminalLike } from './buffer';
import { touchTab, useAgents, type AgentAccess } from './store';

export const QUIET_MS = 800;
export const RUN_POLL_MS = 150;
export const INPUT_SETTLE_MS = 300;
export const INPUT_POLL_MS = 100;
export const INPUT_LIMIT_MS = 3000;
// Ends with a prompt sign, with at most one blank after it.
export const PROMPT_PATTERN = /[$#%>❯»]\s?$/u;

export interface AgentSession {
  readonly term: TerminalLike;
  readonly lastOutputAt: number;
  forgetLine(): void;
  type(text: TypedText): void;
  workingDirectory(): Promise<string | null>;
}

export interface ToolResult {
  text: string;
  error?: boolean;
}

export class AgentError extends Error {}

// What the tools reach outside themselves; tests put their own in.
export const agentHooks = {
  sessionOf: (tabId: string): AgentSession | undefined => sessionOf(tabId),
  sleep: (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)),
  now: () => Date.now(),
};

export const agentMessages = {
  off: 'The user has turned agents off in Kelvo.',
  notOpen: (id: string) => `No terminal "${id}" is open to agents. Call list_terminals to see the ones that are.`,
  readOnly: (id: string) =>
    `The user lets agents read terminal "${id}" but not type into it. Ask them to allow typing in Kelvo if it is needed.`,
  gone: (id: string) => `Terminal "${id}" is gone.`,
  notConnected: (id: string, status: string) =>
    `Terminal "${id}" is not connected (${status}); nothing can be typed into it now.`,
  nothingToType: 'Nothing to type: `text` is empty.',
  noCommand: 'No command: `command` is empty.',
  fullScreen: 'A full-screen program is open in this terminal. Read it with read_terminal and use send_input instead.',
  stillRunning: (s: number) =>
    `Still running after ${s} s (or waiting for input). It goes on; read_terminal to look again, send_input "\\u0003" to stop it.`,
  lost: 'The terminal lost its connection.',
  unknownTool: (tool: string) => `Unknown tool "${tool}".`,
  noTerminals: "No terminal is open to agents. Ask the user to open one in Kelvo: the robot button in a terminal tab's toolbar.",
};

type Args = Record<string, unknown>;

const tabOf = (id: string): TabState | undefined => useUi.getState().tabs.find((tab) => tab.id === id);

export function checkAgentAccess(args: Args, needed: AgentAccess): { tab: TabState; session: AgentSession } {
  if (!useSettings.getState().agents) throw new AgentError(agentMessages.off);
  const id = typeof args.terminal === 'string' ? args.terminal : '';
  const tab = tabOf(id);
  const access = useAgents.getState().access[id];
  if (!tab || !access) throw new AgentError(agentMessages.notOpen(id));
  if (needed === 'control' && access === 'read') throw new AgentError(agentMessages.readOnly(id));
  const session = agentHooks.sessionOf(id);
  if (!session) throw new AgentError(agentMessages.gone(id));
  touchTab(id, agentHooks.now());
  return { tab, session };
}

export function requireConnected(tab: TabState): void {
  if (tab.status !== 'connected') throw new AgentError(agentMessages.notConnected(tab.id, tab.status));
}

// A number, or a numeric text; anything else is none.
function numberArg(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(n) ? n : null;
}

const clamp = (n: number, low: number, high: number) => Math.min(high, Math.max(low, n));

export async function listTerminals(): Promise<ToolResult> {
  const access = useAgents.getState().access;
  const tabs = useUi.getState().tabs.filter((tab) => access[tab.id]);
  if (tabs.length === 0) return { text: agentMessages.noTerminals };
  const snapshot = useVault.getState().snapshot;
  const entries = await Promise.all(
    tabs.map(async (tab) => {
      const session = agentHooks.sessionOf(tab.id);
      let server = tab.title;
      if (isLocalTab(tab)) server = 'this computer (local shell)';
      else {
        const host = snapshot.hosts.find((h) => h.id === tab.hostId);
        if (host) server = hostAddress(host, snapshot);
      }
      const entry: Record<string, string> = {
        terminal: tab.id,
        title: tab.title,
        server,
        status: tab.status,
        access: access[tab.id] === 'control' ? 'read and type' : 'read only',
      };
      if (!isLocalTab(tab) && tab.status === 'connected' && session) {
        const cwd = await session.workingDirectory().catch(() => null);
        if (cwd) entry.cwd = cwd;
      }
      if (session && onAlternateScreen(session.term)) entry.screen = 'a full-screen program is open';
      return entry;
    }),
  );
  return { text: JSON.stringify(entries, null, 2) };
}

export async function readTerminal(args: Args): Promise<ToolResult> {
  const { tab, session } = checkAgentAccess(args, 'read');
  const asked = numberArg(args.lines);
  const n = clamp(Math.trunc(asked === null || asked === 0 ? 100 : asked), 1, 5000);
  const full = onAlternateScreen(session.term) ? ', full-screen program' : '';
  return { text: `[${tab.title} — ${tab.status}${full}]\n${lastLines(session.term, n)}` };
}

export async function sendInput(args: Args): Promise<ToolResult> {
  const { tab, session } = checkAgentAccess(args, 'control');
  requireConnected(tab);
  const text = typeof args.text === 'string' ? args.text : '';
  if (text === '') throw new AgentError(agentMessages.nothingToType);
  session.forgetLine();
  // The agent was given control of the tab: its keys go as it sent them.
  session.type(pressedKeys(text));
  const typedAt = agentHooks.now();
  await agentHooks.sleep(INPUT_SETTLE_MS);
  for (;;) {
    const now = agentHooks.now();
    if (now - typedAt >= INPUT_LIMIT_MS || now - session.lastOutputAt >= INPUT_SETTLE_MS) break;
    await agentHooks.sleep(INPUT_POLL_MS);
  }
  return { text: lastLines(session.term, 40) };
}

// The text typed for a command: its final line breaks dropped, each line break a CR, then Enter.
export function commandKeys(command: string): TypedText {
  return pressedKeys(command.replace(/\r?\n+$/, '').replace(/\r?\n/g, '\r') + '\r');
}

export async function runCommand(args: Args): Promise<ToolResult> {
  const { tab, session } = checkAgentAccess(args, 'control');
  requireConnected(tab);
  const command = typeof args.command === 'string' ? args.command.replace(/\r?\n+$/, '') : '';
  if (command.trim() === '') throw new AgentError(agentMessages.noCommand);
  if (onAlternateScreen(session.term)) throw new AgentError(agentMessages.fullScreen);
  const asked = numberArg(args.timeout_seconds);
  const seconds = clamp(asked === null || asked === 0 ? 60 : asked, 1, 600);
  const limitMs = seconds * 1000;

  const marker = session.term.registerMarker(0);
  const start = agentHooks.now();
  session.forgetLine();
  session.type(commandKeys(command));
  let done = false;
  let connected = true;
  while (agentHooks.now() - start < limitMs) {
    await agentHooks.sleep(RUN_POLL_MS);
    if (tabOf(tab.id)?.status !== 'connected') {
      connected = false;
      break;
    }
    const now = agentHooks.now();
    if (
      session.lastOutputAt > start &&
      now - session.lastOutputAt >= QUIET_MS &&
      !onAlternateScreen(session.term) &&
      PROMPT_PATTERN.test(cursorLineText(session.term))
    ) {
      done = true;
      break;
    }
  }
  const from = marker && !marker.isDisposed && marker.line >= 0 ? marker.line : 0;
  const output = bufferLines(session.term, from).join('\n');
  marker?.dispose();
  if (done) return { text: cutOutput(output) };
  const note = connected ? agentMessages.stillRunning(Math.round(seconds)) : agentMessages.lost;
  return { text: `${cutOutput(output)}\n\n[${note}]`, error: !connected };
}

export async function runAgentTool(call: { tool: string; arguments: unknown }): Promise<ToolResult> {
  const args = (typeof call.arguments === 'object' && call.arguments !== null ? call.arguments : {}) as Args;
  try {
    switch (call.tool) {
      case 'list_terminals':
        return await listTerminals();
      case 'read_terminal':
        return await readTerminal(args);
      case 'send_input':
        return await sendInput(args);
      case 'run_command':
        return await runCommand(args);
      default:
        return { text: agentMessages.unknownTool(call.tool), error: true };
    }
  } catch (error) {
    return { text: error instanceof Error ? error.message : String(error), error: true };
  }
}
