import { beforeAll, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd } from '../test/fake_transport';
import { LOCAL_HOST_ID } from '../stores/hosts';
import { useSettings } from '../stores/settings';
import { useUi, type TabState } from '../stores/ui';
import { startAgentsBridge } from './bridge';
import { useAgents } from './store';

describe('startAgentsBridge', () => {
  // The tools come with the first call; fetched here so the waits below time the bridge alone.
  beforeAll(() => import('./tools'));

  it('answers every call, follows the clients and the setting, and ends access with the tab', async () => {
    const backEnd = fakeBackEnd(
      { agent_info: { program: '/opt/kelvo', clients: [{ name: 'codex', lastCall: null }] } },
      { otherwise: null },
    );
    useSettings.setState({ agents: true });
    useUi.setState({ tabs: [{ id: 't1', hostId: LOCAL_HOST_ID, title: 'one', status: 'connected' } as TabState] });
    startAgentsBridge();
    const calls = (cmd: string) => backEnd.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    expect(calls('agent_listen')).toEqual([{ on: true }]);
    await vi.waitFor(() => expect(useAgents.getState().clients).toEqual([{ name: 'codex', lastCall: null }]));

    backEnd.deliver({ type: 'event', event: 'agent-call', payload: { id: 41, client: 'codex', tool: 'nope', arguments: null } });
    backEnd.deliver({ type: 'event', event: 'agent-call', payload: { id: 42, client: 'codex', tool: 'list_terminals' } });
    await vi.waitFor(() => expect(calls('agent_reply')).toHaveLength(2));
    expect(calls('agent_reply')).toEqual(
      expect.arrayContaining([
        { id: 41, text: 'Unknown tool "nope".', error: true },
        { id: 42, text: expect.stringContaining('No terminal is open to agents.'), error: false },
      ]),
    );

    backEnd.deliver({ type: 'event', event: 'agent-clients', payload: [{ name: 'a', lastCall: 5 }] });
    expect(useAgents.getState().clients).toEqual([{ name: 'a', lastCall: 5 }]);

    useAgents.getState().setAccess('t1', 'control');
    useUi.setState({ tabs: [] });
    expect(useAgents.getState().access).toEqual({});

    useAgents.getState().setAccess('t1', 'read');
    useSettings.setState({ agents: false });
    expect(useAgents.getState()).toMatchObject({ access: {}, clients: [] });
    expect(calls('agent_listen')).toEqual([{ on: true }, { on: false }]);
    useSettings.setState({ agents: true });
    expect(calls('agent_listen')).toEqual([{ on: true }, { on: false }, { on: true }]);
    expect(useAgents.getState().access).toEqual({});
  });
});
