import { userAgentPlatform } from '../api/platform';

export type AgentProgram = 'claude' | 'codex' | 'other';

// The program path as the system's command line takes it: quoted when it
// holds white space, and always where the system is Windows.
export function quotedProgram(program: string, windows = userAgentPlatform.isWindows): string {
  return windows || /\s/.test(program) ? `"${program}"` : program;
}

export function setupCommand(choice: AgentProgram, program: string, windows?: boolean): string {
  if (choice === 'claude') return `claude mcp add --scope user kelvo -- ${quotedProgram(program, windows)} mcp`;
  if (choice === 'codex') return `codex mcp add kelvo -- ${quotedProgram(program, windows)} mcp`;
  return JSON.stringify({ mcpServers: { kelvo: { command: program, args: ['mcp'] } } }, null, 2);
}
