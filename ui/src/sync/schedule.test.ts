import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CloudView, SyncConflict } from '../api';
import { fakeBackEnd, HOLD, rejected } from '../test/fake_transport';
import { defaultSettings, useSettings } from '../stores/settings';
import { newTabState, useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import { resetScheduleForTests, runCloudSync, startSyncSchedule, syncSoon } from './schedule';
import { resetSync, useSync } from './sync_store';
import { settleTimers } from '../test/settle';

const account = (fields: Partial<CloudView> = {}): CloudView => ({
  server: 'https://127.0.0.1:1',
  email: 'a@example.com',
  device_id: 'd',
  last_sync_at: null,
  revoked: false,
  pending: 0,
  ...fields,
});
const conflict = (name: string): SyncConflict => ({ resolution: 'kept_both', item: 'host', name });

// A back end whose cloud_sync answers are held until the test releases them,
// so a run lasts exactly as long as the test says.
function syncBackEnd() {
  const backEnd = fakeBackEnd({ cloud_sync: HOLD, vault_snapshot: () => useVault.getState().snapshot }, { otherwise: null });
  const syncs = () => backEnd.calls.filter((c) => c.cmd === 'cloud_sync');
  // The held runs are answered in the order they started.
  let answered = 0;
  const next = () => syncs()[answered++];
  return {
    syncs,
    succeed: (conflicts: SyncConflict[] = []) => backEnd.answer(next(), { pulled: 0, pushed: 0, pending: 0, conflicts }),
    fail: (code: string) => backEnd.answer(next(), rejected({ code, message: code, detail: null })),
  };
}

const signedIn = (fields: Partial<CloudView> = {}) =>
  useVault.setState({ loaded: true, loadError: null, snapshot: { ...emptySnapshot, cloud: account(fields) } });

let stop: (() => void) | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  resetScheduleForTests();
  resetSync();
  useSettings.setState({ ...defaultSettings('en') });
  useVault.setState(useVault.getInitialState(), true);
  useUi.setState({ tabs: [], hostPanel: null });
});

afterEach(async () => {
  stop?.();
  stop = undefined;
  // A run left waiting ends (its call is lost with the old transport) before
  // the next test starts, so it cannot touch that test's run.
  fakeBackEnd();
  await settleTimers();
  vi.useRealTimers();
});

describe('one run', () => {
  it.each([
    ['no account', null],
    ['a revoked account', account({ revoked: true })],
  ])('does nothing with %s', async (_name, cloud) => {
    const backEnd = syncBackEnd();
    useVault.setState({ snapshot: { ...emptySnapshot, cloud } });
    await runCloudSync();
    expect(backEnd.syncs()).toEqual([]);
  });

  it('sends the copy suffix of the interface language', async () => {
    const backEnd = syncBackEnd();
    signedIn();
    useSettings.setState({ locale: 'ru' });
    void runCloudSync();
    await settleTimers();
    expect(backEnd.syncs()[0].args).toEqual({ copySuffix: '(конфликт)' });
  });

  it('three requests during a run give exactly one extra run, 300 ms after the first ends', async () => {
    const backEnd = syncBackEnd();
    signedIn();
    void runCloudSync();
    await settleTimers();
    for (let i = 0; i < 3; i++) void runCloudSync();
    await settleTimers();
    expect(backEnd.syncs()).toHaveLength(1);
    backEnd.succeed();
    await settleTimers();
    await vi.advanceTimersByTimeAsync(299);
    expect(backEnd.syncs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(backEnd.syncs()).toHaveLength(2);
    backEnd.succeed();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(backEnd.syncs()).toHaveLength(2);
  });

  it.each([
    [1_000, ['idle']],
    [3_000, ['syncing', 'idle']],
  ])('a run of %i ms shows %j', async (length, seen) => {
    const backEnd = syncBackEnd();
    signedIn();
    const states: string[] = [];
    const off = useSync.subscribe((s, before) => {
      if (s.state !== before.state) states.push(s.state);
    });
    void runCloudSync();
    if (length > 1_500) {
      await vi.advanceTimersByTimeAsync(1_499);
      expect(useSync.getState().state).toBe('idle');
      await vi.advanceTimersByTimeAsync(1);
      expect(useSync.getState().state).toBe('syncing');
      await vi.advanceTimersByTimeAsync(length - 1_500);
    } else {
      await vi.advanceTimersByTimeAsync(length);
    }
    backEnd.succeed();
    await settleTimers();
    off();
    expect(states.filter((s) => s !== 'idle').concat(useSync.getState().state)).toEqual(seen);
  });

  it('an error shown before stays through a short run that fails again', async () => {
    const backEnd = syncBackEnd();
    signedIn();
    useSync.setState({ state: 'error', error: { code: 'io', message: 'x', detail: null } });
    void runCloudSync();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(useSync.getState().state).toBe('error');
    backEnd.fail('not_signed_in');
    await settleTimers();
    expect(useSync.getState()).toMatchObject({ state: 'error', error: { code: 'not_signed_in' } });
  });

  it('an offline failure keeps the conflicts; the next success puts its own in front', async () => {
    const backEnd = syncBackEnd();
    signedIn();
    useSync.setState({ conflicts: [conflict('old')] });
    void runCloudSync();
    await settleTimers();
    backEnd.fail('offline');
    await settleTimers();
    expect(useSync.getState()).toMatchObject({ state: 'offline', error: { code: 'offline' }, conflicts: [conflict('old')] });
    void runCloudSync();
    await settleTimers();
    backEnd.succeed([conflict('new')]);
    await settleTimers();
    expect(useSync.getState()).toMatchObject({ state: 'idle', error: null, conflicts: [conflict('new'), conflict('old')] });
  });

  it('40 old conflicts and 20 new: the 20 new, then the 30 newest old', async () => {
    const backEnd = syncBackEnd();
    signedIn();
    const old = Array.from({ length: 40 }, (_, i) => conflict(`old ${i}`));
    const fresh = Array.from({ length: 20 }, (_, i) => conflict(`new ${i}`));
    useSync.setState({ conflicts: old });
    void runCloudSync();
    await settleTimers();
    backEnd.succeed(fresh);
    await settleTimers();
    expect(useSync.getState().conflicts).toEqual([...fresh, ...old.slice(0, 30)]);
  });

  it('refreshes the vault after a failure, so a revoked flag stops the next runs', async () => {
    const backEnd = syncBackEnd();
    signedIn();
    void runCloudSync();
    await settleTimers();
    useVault.setState({ snapshot: { ...emptySnapshot, cloud: account({ revoked: true }) } });
    backEnd.fail('device_revoked');
    await settleTimers();
    expect(useSync.getState().state).toBe('error');
    await runCloudSync();
    expect(backEnd.syncs()).toHaveLength(1);
  });
});

describe('the schedule', () => {
  const startWithAccount = async () => {
    const backEnd = syncBackEnd();
    signedIn();
    stop = startSyncSchedule();
    return backEnd;
  };

  it('first run 1.2 s after start; a sign-in right after moves it to 2.5 s after the snapshot', async () => {
    const backEnd = syncBackEnd();
    useVault.setState({ loaded: true, snapshot: emptySnapshot });
    stop = startSyncSchedule();
    await vi.advanceTimersByTimeAsync(500);
    signedIn();
    await vi.advanceTimersByTimeAsync(2_499);
    expect(backEnd.syncs()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(backEnd.syncs()).toHaveLength(1);
  });

  it('pending changes in a new snapshot schedule a run 2.5 s later', async () => {
    const backEnd = await startWithAccount();
    await vi.advanceTimersByTimeAsync(1_200);
    backEnd.succeed();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(backEnd.syncs()).toHaveLength(1);
    signedIn({ pending: 2 });
    await vi.advanceTimersByTimeAsync(2_499);
    expect(backEnd.syncs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(backEnd.syncs()).toHaveLength(2);
  });

  it.each([
    [4_000, 1],
    [6_000, 2],
  ])('a tab opened %i ms after the last run ended: %i runs', async (after, runs) => {
    const backEnd = await startWithAccount();
    await vi.advanceTimersByTimeAsync(1_200);
    backEnd.succeed();
    await settleTimers();
    await vi.advanceTimersByTimeAsync(after);
    useUi.setState({ tabs: [newTabState('h', 'one', false)] });
    await settleTimers();
    expect(backEnd.syncs()).toHaveLength(runs);
  });

  it('a tab or the host panel opened during a run starts nothing', async () => {
    const backEnd = await startWithAccount();
    await vi.advanceTimersByTimeAsync(1_200);
    useUi.setState({ tabs: [newTabState('h', 'one', false)] });
    useUi.setState({ hostPanel: { kind: 'new' } as never });
    await settleTimers();
    backEnd.succeed();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(backEnd.syncs()).toHaveLength(1);
  });

  it('focus and online schedule a run after 500 ms; the interval runs every minute', async () => {
    const backEnd = await startWithAccount();
    await vi.advanceTimersByTimeAsync(1_200);
    backEnd.succeed();
    await settleTimers();
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(499);
    expect(backEnd.syncs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(backEnd.syncs()).toHaveLength(2);
    backEnd.succeed();
    await vi.advanceTimersByTimeAsync(60_000 - 1_701);
    expect(backEnd.syncs()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(backEnd.syncs()).toHaveLength(3);
  });

  it('syncSoon does nothing within 5 s of the last end', async () => {
    const backEnd = await startWithAccount();
    await vi.advanceTimersByTimeAsync(1_200);
    backEnd.succeed();
    await settleTimers();
    await vi.advanceTimersByTimeAsync(5_000);
    syncSoon();
    await settleTimers();
    expect(backEnd.syncs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    syncSoon();
    await settleTimers();
    expect(backEnd.syncs()).toHaveLength(2);
  });
});
