import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd } from '../test/fake_transport';
import type { HostView } from '../api';
import { useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { resetRegistryForTests, sessionOf, terminalWidget } from './registry';
import { tabOps } from './tab_ops';

const host = { id: 'h-1', label: 'web', address: 'web.example', port: 22 } as HostView;

beforeEach(() => {
  fakeBackEnd();
  useUi.setState(useUi.getInitialState(), true);
  useVault.setState({ ...useVault.getInitialState(), loaded: true, snapshot: { ...emptySnapshot, hosts: [host] } });
});
afterEach(() => resetRegistryForTests());

describe('tabOps.openHostTab', () => {
  it('a tab reopened by itself will not ask for its startup snippet; one the user opens will', async () => {
    const group = { id: 'g', title: 'deploy' };
    // Reopened at start, before the terminal widget has come: the answer waits for the controller.
    const reopened = tabOps.openHostTab('h-1', { group, runStartup: false })!;
    const opened = tabOps.openHostTab('h-1')!;
    await terminalWidget.load();
    expect(sessionOf(reopened)?.startupPending).toBe(false);
    expect(sessionOf(opened)?.startupPending).toBe(true);
    expect(useUi.getState().tabs.map((t) => t.group)).toEqual([group, null]);
  });

  it('opens nothing for a host that is gone', () => {
    expect(tabOps.openHostTab('h-2', { runStartup: false })).toBeUndefined();
    expect(useUi.getState().tabs).toEqual([]);
  });
});
