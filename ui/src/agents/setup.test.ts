import { describe, expect, it } from 'vitest';
import { setupCommand } from './setup_commands';
import { agentClientName, clientChips } from './store';

describe('agent set-up and names', () => {
  it('writes the set-up command of each agent program', () => {
    const cases: [Parameters<typeof setupCommand>, string][] = [
      [['claude', '/usr/bin/kelvo', false], 'claude mcp add --scope user kelvo -- /usr/bin/kelvo mcp'],
      [['codex', '/opt/my apps/kelvo', false], 'codex mcp add kelvo -- "/opt/my apps/kelvo" mcp'],
      [['claude', 'C:\\Kelvo\\kelvo.exe', true], 'claude mcp add --scope user kelvo -- "C:\\Kelvo\\kelvo.exe" mcp'],
      [
        ['other', '/opt/my apps/kelvo', false],
        '{\n  "mcpServers": {\n    "kelvo": {\n      "command": "/opt/my apps/kelvo",\n      "args": [\n        "mcp"\n      ]\n    }\n  }\n}',
      ],
    ];
    for (const [args, command] of cases) expect(setupCommand(...args)).toBe(command);
  });

  it('shows known programs by their names and groups connections into chips', () => {
    expect(['claude-code', 'Codex', 'codex-mcp-client', 'CURSOR', 'gemini-cli-mcp-client', 'zed'].map(agentClientName)).toEqual([
      'Claude Code',
      'Codex',
      'Codex',
      'Cursor',
      'Gemini CLI',
      'zed',
    ]);
    const clients = ['codex', 'claude-code', 'codex-mcp-client', 'zed'].map((name) => ({ name, lastCall: null }));
    expect(clientChips(clients)).toEqual([
      { name: 'Codex', count: 2 },
      { name: 'Claude Code', count: 1 },
      { name: 'zed', count: 1 },
    ]);
  });
});
