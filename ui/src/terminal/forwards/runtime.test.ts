import { beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd, rejected, type FakeBackEnd } from '../../test/fake_transport';
import { emptySnapshot, useVault } from '../../stores/vault';
import { hostRecord } from '../../test/records';
import {
  attachForwards,
  checkLocalPort,
  detachForwards,
  forgetTabForwards,
  resetForwardsForTests,
  startForward,
  stopForward,
  tabForwards,
  useForwardRuntime,
} from './runtime';
import { settle } from '../../test/settle';

const rule = (id: string, auto: boolean, remote_port = 5432) => ({
  id,
  label: '',
  local_port: 15000 + (remote_port % 1000),
  remote_host: 'localhost',
  remote_port,
  auto,
});

let be: FakeBackEnd;
const starts = () => be.calls.filter((c) => c.cmd === 'forward_start').map((c) => (c.args as { forwardId: string }).forwardId);
function setRules(rules: ReturnType<typeof rule>[]) {
  useVault.setState({
    snapshot: {
      ...emptySnapshot,
      hosts: [
        hostRecord({
          id: 'h',
          label: 'h',
          address: 'h',
          auth: { kind: 'inline', username: 'u', has_password: true, key_id: null },
          forwards: rules,
        }),
      ],
    },
  });
}

beforeEach(() => {
  resetForwardsForTests();
  be = fakeBackEnd({ forward_start: { local_port: 1, open: 0, total: 0, failure: null } }, { otherwise: null });
  setRules([rule('a', true), rule('b', false, 80)]);
});

describe('forward runtime', () => {
  it('keeps a port another app holds out of the offers, and asks about each port once', async () => {
    be = fakeBackEnd(
      {
        forward_port_taken: ({ port }: { port: number }) =>
          port === 5432 ? true : port === 6379 ? rejected({ code: 'io', message: 'no', detail: null }) : false,
      },
      { otherwise: null },
    );
    for (const port of [5432, 5432, 8080, 6379]) await checkLocalPort(port);
    expect(useForwardRuntime.getState().takenHere).toEqual([5432]);
    const asked = be.calls.filter((c) => c.cmd === 'forward_port_taken').map((c) => (c.args as { port: number }).port);
    expect(asked).toEqual([5432, 8080, 6379]);
  });

  it('opens auto rules once per tab; a switched-off rule stays off after a reconnect', async () => {
    attachForwards('tab-1', 7, 'h');
    await settle();
    expect(starts()).toEqual(['a']);
    expect(tabForwards('tab-1').open.a.state).toBe('open');
    stopForward('tab-1', 'a');
    detachForwards('tab-1');
    attachForwards('tab-1', 8, 'h');
    await settle();
    expect(starts()).toEqual(['a']);
  });

  it('opens the auto rules again in a new tab', async () => {
    attachForwards('tab-1', 7, 'h');
    forgetTabForwards('tab-1');
    attachForwards('tab-2', 8, 'h');
    await settle();
    expect(starts()).toEqual(['a', 'a']);
  });

  it('keeps wanted rules across a reconnect', async () => {
    attachForwards('tab-1', 7, 'h');
    await settle();
    detachForwards('tab-1');
    expect(tabForwards('tab-1')).toEqual({ wanted: ['a'], open: {} });
    attachForwards('tab-1', 9, 'h');
    await settle();
    expect(be.calls.filter((c) => c.cmd === 'forward_start').map((c) => (c.args as { id: number }).id)).toEqual([7, 9]);
  });

  it('restarts an edited wanted rule and stops a deleted one', async () => {
    attachForwards('tab-1', 7, 'h');
    await settle();
    setRules([rule('a', true, 6543), rule('b', false, 80)]);
    await settle();
    expect(starts()).toEqual(['a', 'a']);
    setRules([rule('b', false, 80)]);
    await settle();
    expect(be.calls.filter((c) => c.cmd === 'forward_stop').map((c) => (c.args as { forwardId: string }).forwardId)).toEqual([
      'a',
    ]);
    expect(tabForwards('tab-1').wanted).toEqual([]);
  });

  it('a rule moved off a taken port and opened again shows open, not the old error', async () => {
    // Ports that listen on this computer: another app has 15432; a started
    // forward takes its port, and a second start on it is refused.
    const listening = new Set([15432]);
    be = fakeBackEnd(
      {
        forward_start: ({ target }: { target: { local_port: number } }) => {
          const port = target.local_port;
          if (listening.has(port)) return rejected({ code: 'port_in_use', message: 'taken', detail: null });
          listening.add(port);
          return { local_port: port, open: 0, total: 0, failure: null };
        },
      },
      { otherwise: null },
    );
    setRules([rule('a', true)]);
    attachForwards('tab-1', 7, 'h');
    await settle();
    expect(tabForwards('tab-1').open.a.error?.code).toBe('port_in_use');

    // Saved with another port (the runtime follows the edit), then opened.
    const moved = { ...rule('a', true), local_port: 25432 };
    setRules([moved]);
    void startForward('tab-1', moved);
    await settle();
    expect(tabForwards('tab-1').open.a).toMatchObject({ state: 'open', error: null });
  });
});
