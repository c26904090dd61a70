// The network watcher as the page ships it: nothing here starts it; loading
// the root does. The clock is the test's from the start, so the watcher's
// ticker runs on it.
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import type { InvokeEnvelope } from '../shell/envelope';
import { fakeBackEnd } from '../test/fake_transport';
import { hostRecord } from '../test/records';
import { settle } from '../test/settle';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { openHostTab, openLocalTab, sessionOf, terminalWidget } from '../terminal';
import './AppRoot';

vi.hoisted(() => vi.useFakeTimers());

const HOST = '11111111-1111-4111-8111-111111111111';

let opens: InvokeEnvelope[];
let fake: ReturnType<typeof fakeBackEnd>;
const channelOf = (call: InvokeEnvelope) => Number(String((call.args as { events: string }).events).split(':')[1]);
const event = (call: InvokeEnvelope, message: unknown) =>
  fake.deliver({ type: 'channel', channel: channelOf(call), message: JSON.stringify(message) });
const calls = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd);

beforeAll(() => terminalWidget.load());

beforeEach(() => {
  let nextId = 7;
  opens = [];
  const open = (_args: unknown, call: InvokeEnvelope) => {
    opens.push(call);
    return nextId++;
  };
  fake = fakeBackEnd({ session_open: open, local_terminal: open }, { otherwise: null });
  useVault.setState({ snapshot: { ...emptySnapshot, hosts: [hostRecord({ id: HOST, label: 'web' })] } });
  useUi.setState({ tabs: [], active: 'home' });
  useSettings.getState().set({ autoReconnect: true, suggestions: false });
  window.dispatchEvent(new Event('online'));
});

async function connectedTab(hostId: string | null) {
  const tabId = hostId ? openHostTab(hostId)! : openLocalTab();
  void sessionOf(tabId)!.connect();
  await settle();
  const open = opens.at(-1)!;
  event(open, { type: 'connected' });
  await settle();
  return { tabId, open };
}

const tabOf = (id: string) => useUi.getState().tabs.find((t) => t.id === id)!;

describe('the network watcher of the loaded page', () => {
  it('parks a tab lost while offline and reconnects it on the window going online', async () => {
    const { tabId, open } = await connectedTab(HOST);
    window.dispatchEvent(new Event('offline'));
    event(open, { type: 'closed', reason: 'lost', exit_status: null, error: null });
    await settle();
    expect(tabOf(tabId).reconnect).toEqual({ attempt: 1, at: 0, network: true });
    const before = opens.length;
    window.dispatchEvent(new Event('online'));
    await settle();
    expect(opens.length).toBe(before + 1);
    expect(tabOf(tabId).status).toBe('connecting');
  });

  it('checks connected host tabs after a clock jump of more than 20 s, never local ones', async () => {
    await connectedTab(HOST);
    await connectedTab(null);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls('session_check')).toEqual([]);
    vi.setSystemTime(Date.now() + 25_000);
    await vi.advanceTimersByTimeAsync(5000);
    await settle();
    expect(calls('session_check').map((c) => c.args)).toEqual([{ id: 7 }]);
  });
});
