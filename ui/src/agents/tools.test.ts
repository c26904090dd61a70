import { Terminal } from '@xterm/headless';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useSettings } from '../stores/settings';
import { useUi, type TabState } from '../stores/ui';
import { useVault } from '../stores/vault';
import { LOCAL_HOST_ID } from '../stores/hosts';
import { dropClosedTabs } from './bridge';
import { cutOutput } from './buffer';
import { useAgents } from './store';
import { agentHooks, agentMessages, commandKeys, runAgentTool, type AgentSession } from './tools';

// A virtual clock: sleeping advances it and runs what was due meanwhile.
let clock = 0;
let due: { at: number; run: () => Promise<void> | void }[] = [];
const later = (ms: number, run: () => Promise<void> | void) => due.push({ at: clock + ms, run });

class FakeSession implements AgentSession {
  readonly term = new Terminal({ cols: 80, rows: 10, scrollback: 10000, allowProposedApi: true });
  lastOutputAt = 0;
  typed: string[] = [];
  forgot = 0;
  onType: ((text: string) => void) | null = null;
  forgetLine() {
    this.forgot++;
  }
  type(text: string) {
    this.typed.push(text);
    this.onType?.(text);
  }
  async workingDirectory() {
    return '/srv/app';
  }
  output(text: string): Promise<void> {
    return new Promise((resolve) =>
      this.term.write(text, () => {
        this.lastOutputAt = clock;
        resolve();
      }),
    );
  }
}

const sessions = new Map<string, FakeSession>();
const realHooks = { ...agentHooks };

function tab(id: string, fields: Partial<TabState> = {}): TabState {
  return { id, hostId: LOCAL_HOST_ID, title: `tab ${id}`, status: 'connected', ...fields } as TabState;
}

function setTabs(...tabs: TabState[]) {
  useUi.setState({ tabs });
}

async function session(id: string, prompt = 'e2e$ '): Promise<FakeSession> {
  const s = new FakeSession();
  sessions.set(id, s);
  await s.output(prompt);
  return s;
}

const run = (tool: string, args: unknown) => runAgentTool({ tool, arguments: args });

beforeEach(() => {
  clock = 1_000_000;
  due = [];
  sessions.clear();
  agentHooks.now = () => clock;
  agentHooks.sleep = async (ms: number) => {
    const until = clock + ms;
    for (;;) {
      due.sort((a, b) => a.at - b.at);
      const next = due[0];
      if (!next || next.at > until) break;
      due.shift();
      clock = Math.max(clock, next.at);
      await next.run();
    }
    clock = until;
  };
  agentHooks.sessionOf = (id: string) => sessions.get(id);
  useSettings.setState({ agents: true });
  useAgents.setState({ access: {}, clients: [], touched: {} });
  setTabs();
});

afterEach(() => {
  Object.assign(agentHooks, realHooks);
});

describe('access checks', () => {
  it('refuse in their order: agents off, not open, read only, gone', async () => {
    await session('a');
    const cases: {
      agents: boolean;
      tabs: TabState[];
      access: Record<string, 'read' | 'control'>;
      tool: string;
      args: unknown;
      text: string;
    }[] = [
      { agents: false, tabs: [], access: {}, tool: 'read_terminal', args: { terminal: 'a' }, text: agentMessages.off },
      {
        agents: true,
        tabs: [tab('a')],
        access: {},
        tool: 'read_terminal',
        args: { terminal: 'a' },
        text: agentMessages.notOpen('a'),
      },
      {
        agents: true,
        tabs: [],
        access: { a: 'control' },
        tool: 'send_input',
        args: { terminal: 'a' },
        text: agentMessages.notOpen('a'),
      },
      {
        agents: true,
        tabs: [tab('a')],
        access: { a: 'read' },
        tool: 'send_input',
        args: { terminal: 7 },
        text: agentMessages.notOpen(''),
      },
      {
        agents: true,
        tabs: [tab('a')],
        access: { a: 'read' },
        tool: 'send_input',
        args: { terminal: 'a', text: 'x' },
        text: agentMessages.readOnly('a'),
      },
      {
        agents: true,
        tabs: [tab('a')],
        access: { a: 'read' },
        tool: 'run_command',
        args: { terminal: 'a', command: 'ls' },
        text: agentMessages.readOnly('a'),
      },
      {
        agents: true,
        tabs: [tab('b')],
        access: { b: 'read' },
        tool: 'read_terminal',
        args: { terminal: 'b' },
        text: agentMessages.gone('b'),
      },
      {
        agents: true,
        tabs: [tab('a', { status: 'closed' })],
        access: { a: 'control' },
        tool: 'send_input',
        args: { terminal: 'a', text: 'x' },
        text: agentMessages.notConnected('a', 'closed'),
      },
      {
        agents: true,
        tabs: [tab('a')],
        access: { a: 'control' },
        tool: 'send_input',
        args: { terminal: 'a', text: '' },
        text: agentMessages.nothingToType,
      },
      {
        agents: true,
        tabs: [tab('a')],
        access: { a: 'control' },
        tool: 'run_command',
        args: { terminal: 'a', command: ' \n' },
        text: agentMessages.noCommand,
      },
      { agents: true, tabs: [], access: {}, tool: 'rm_rf', args: {}, text: agentMessages.unknownTool('rm_rf') },
    ];
    for (const c of cases) {
      useSettings.setState({ agents: c.agents });
      setTabs(...c.tabs);
      useAgents.setState({ access: c.access });
      expect(await run(c.tool, c.args), `${c.tool} ${JSON.stringify(c)}`).toEqual({ text: c.text, error: true });
    }
    expect(sessions.get('a')!.typed).toEqual([]);
  });

  it('drops a closed tab from the tabs open to agents', () => {
    useAgents.setState({ access: { a: 'read', b: 'control' } });
    dropClosedTabs(['b']);
    expect(useAgents.getState().access).toEqual({ b: 'control' });
  });
});

describe('read_terminal', () => {
  it('takes the count of lines from 1 to 5000, 100 by default', async () => {
    const s = await session('a', '');
    let text = '';
    for (let i = 1; i <= 6000; i++) text += `line ${i}\r\n`;
    await s.output(text + 'e2e$ ');
    setTabs(tab('a', { title: 'web' }));
    useAgents.setState({ access: { a: 'read' } });
    const cases: [unknown, number][] = [
      [undefined, 100],
      [0, 100],
      ['abc', 100],
      [9999, 5000],
      ['3', 3],
      [1, 1],
      [-4, 1],
      [2.7, 2],
    ];
    for (const [lines, n] of cases) {
      const result = await run('read_terminal', { terminal: 'a', lines });
      expect(result.error).toBeUndefined();
      const [header, ...rest] = result.text.split('\n');
      expect(header).toBe('[web — connected]');
      expect(rest.length, `lines ${String(lines)}`).toBe(n);
      expect(rest[rest.length - 1]).toBe('e2e$');
    }
    expect(useAgents.getState().touched.a).toBe(clock);
  });

  it('names the full-screen program in its header', async () => {
    const s = await session('a');
    await s.output('\x1b[?1049h\x1b[HTOP SCREEN');
    setTabs(tab('a', { title: 'web' }));
    useAgents.setState({ access: { a: 'read' } });
    const result = await run('read_terminal', { terminal: 'a' });
    expect(result.text).toBe('[web — connected, full-screen program]\nTOP SCREEN');
  });
});

describe('run_command', () => {
  async function openTab(prompt = 'e2e$ ') {
    const s = await session('a', prompt);
    setTabs(tab('a'));
    useAgents.setState({ access: { a: 'control' } });
    return s;
  }

  it('types the command with CRs and returns its output once the prompt is back and quiet', async () => {
    const s = await openTab();
    let started = 0;
    s.onType = (typed) => {
      started = clock;
      later(50, () => s.output(typed.replace(/\r/g, '\r\n') + 'one\r\ntwo\r\n'));
      later(400, () => s.output('e2e$ '));
    };
    const result = await run('run_command', { terminal: 'a', command: 'echo a\r\necho b\n\n' });
    expect(s.typed).toEqual(['echo a\recho b\r']);
    expect(s.forgot).toBe(1);
    expect(result).toEqual({ text: 'e2e$ echo a\necho b\none\ntwo\ne2e$' });
    // Done only once the output had been quiet for its time after the prompt.
    expect(clock - started).toBeGreaterThanOrEqual(400 + 800);
    expect(clock - started).toBeLessThan(400 + 800 + 300);
  });

  it('turns line breaks into carriage returns', () => {
    const cases: [string, string][] = [
      ['ls\n', 'ls\r'],
      ['ls', 'ls\r'],
      ['a\nb', 'a\rb\r'],
      ['a\r\nb\r\n\n', 'a\rb\r'],
    ];
    for (const [command, keys] of cases) expect(commandKeys(command)).toBe(keys);
  });

  it('waits out its time when no prompt comes, and says the command goes on', async () => {
    const s = await openTab();
    s.onType = () => later(10, () => s.output('\r\nPassword: '));
    const start = clock;
    const result = await run('run_command', { terminal: 'a', command: 'sudo ls', timeout_seconds: 5 });
    expect(result.error).toBeFalsy();
    expect(result.text.endsWith(`\n\n[${agentMessages.stillRunning(5)}]`)).toBe(true);
    expect(clock - start).toBeGreaterThanOrEqual(5000);
    expect(clock - start).toBeLessThan(5200);
  });

  it('takes 60 seconds for 0 or a non-number, and a numeric text counts', async () => {
    const cases: [unknown, number][] = [
      [0, 60],
      ['x', 60],
      [undefined, 60],
      ['7', 7],
      [9999, 600],
      [-3, 1],
    ];
    for (const [timeout, seconds] of cases) {
      const s = await openTab('no prompt here');
      const start = clock;
      const result = await run('run_command', { terminal: 'a', command: 'true', timeout_seconds: timeout });
      expect(result.text, String(timeout)).toContain(`after ${seconds} s`);
      expect(clock - start).toBeGreaterThanOrEqual(seconds * 1000);
      s.term.dispose();
    }
  });

  it('reports a lost connection as a failure with the output so far', async () => {
    const s = await openTab();
    s.onType = () => {
      later(10, () => s.output('make\r\nworking'));
      later(500, () => setTabs(tab('a', { status: 'closed' })));
    };
    const result = await run('run_command', { terminal: 'a', command: 'make' });
    expect(result).toEqual({ text: `e2e$ make\nworking\n\n[${agentMessages.lost}]`, error: true });
  });

  it('refuses while a full-screen program is open, where send_input still types', async () => {
    const s = await openTab();
    await s.output('\x1b[?1049h');
    expect(await run('run_command', { terminal: 'a', command: 'ls' })).toEqual({ text: agentMessages.fullScreen, error: true });
    const typed = await run('send_input', { terminal: 'a', text: 'q' });
    expect(typed.error).toBeUndefined();
    expect(s.typed).toEqual(['q']);
  });

  it('keeps the last 40,000 characters with the cut note', async () => {
    const s = await openTab();
    const long = 'x'.repeat(79);
    s.onType = () => {
      later(10, async () => {
        let text = 'yes\r\n';
        for (let i = 0; i < 1000; i++) text += `${long}\r\n`;
        await s.output(text + 'e2e$ ');
      });
    };
    const result = await run('run_command', { terminal: 'a', command: 'yes' });
    const full = ['e2e$ yes', ...Array(1000).fill(long), 'e2e$'].join('\n');
    expect(result.text).toBe(cutOutput(full));
    expect(result.text.startsWith(`[…${full.length - 40000} earlier characters cut…]\n`)).toBe(true);
    expect(cutOutput('short')).toBe('short');
  });
});

describe('send_input', () => {
  async function openTab() {
    const s = await session('a');
    setTabs(tab('a'));
    useAgents.setState({ access: { a: 'control' } });
    return s;
  }

  it('returns 300 ms after typing when nothing more comes', async () => {
    const s = await openTab();
    const start = clock;
    const result = await run('send_input', { terminal: 'a', text: 'y\r' });
    expect(s.typed).toEqual(['y\r']);
    expect(clock - start).toBe(300);
    expect(result.text).toBe('e2e$');
  });

  it('waits for 300 ms of quiet, and at most about 3 seconds', async () => {
    const s = await openTab();
    // Output every 100 ms, for ever.
    const tick = () =>
      later(100, async () => {
        await s.output('.');
        tick();
      });
    tick();
    const start = clock;
    await run('send_input', { terminal: 'a', text: 'x' });
    expect(clock - start).toBeGreaterThanOrEqual(3000);
    expect(clock - start).toBeLessThanOrEqual(3100);
  });
});

describe('list_terminals', () => {
  it('lists the tabs open to agents in tab order', async () => {
    expect(await run('list_terminals', {})).toEqual({ text: agentMessages.noTerminals });
    await session('local');
    const s = await session('ssh');
    await s.output('\x1b[?1049h');
    useVault.setState({
      snapshot: {
        ...useVault.getState().snapshot,
        hosts: [{ id: 'h1', address: 'web.example', port: 2222, auth: { kind: 'inline', username: 'deploy' } }],
        identities: [],
      } as never,
    });
    setTabs(
      tab('ssh', { hostId: 'h1', title: 'web' }),
      tab('hidden'),
      tab('local', { title: 'Local' }),
      tab('gone', { hostId: 'h9', title: 'old', status: 'closed' }),
    );
    useAgents.setState({ access: { local: 'read', ssh: 'control', gone: 'read' } });
    const result = await run('list_terminals', { ignored: true });
    expect(JSON.parse(result.text)).toEqual([
      {
        terminal: 'ssh',
        title: 'web',
        server: 'deploy@web.example:2222',
        status: 'connected',
        access: 'read and type',
        cwd: '/srv/app',
        screen: 'a full-screen program is open',
      },
      { terminal: 'local', title: 'Local', server: 'this computer (local shell)', status: 'connected', access: 'read only' },
      { terminal: 'gone', title: 'old', server: 'old', status: 'closed', access: 'read only' },
    ]);
    expect(result.text).toContain('\n  {\n    "terminal"');
  });
});
