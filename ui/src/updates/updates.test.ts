import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../terminal/tab_ops', () => ({
  tabOps: {
    openHostTab: vi.fn(),
    openLocalTab: vi.fn(),
    adoptSession: vi.fn(),
    closeTab: vi.fn(),
    reconnect: vi.fn(),
    renameTab: vi.fn(),
  },
}));

import { fakeBackEnd, HOLD, rejected, type AnswerTable } from '../test/fake_transport';
import type { InvokeEnvelope } from '../shell/envelope';
import { LOCAL_HOST_ID } from '../stores/hosts';
import { newTabState, useUi, type TabState } from '../stores/ui';
import { tabOps } from '../terminal';
import { PUT_OFF_KEY } from './put_offs';
import { keepOpenTabs, keptSessionIds, KEPT_TABS_KEY, reopenTabsAfterUpdate, serializeOpenTabs } from './reopen';
import { startUpdateChecks } from './schedule';
import { initialUpdates, useUpdates } from './store';
import { settle } from '../test/settle';

const DAY = 86_400_000;
const NOW = Date.parse('2026-12-01T12:00:00Z');
const offer = (version: string) => ({ version, current: '0.2.3', notes: 'Fixes', date: null });

// A scripted back end: each command answers from the table; one not in it
// answers null.
function backEnd(answers: AnswerTable) {
  const fake = fakeBackEnd(answers, { otherwise: null });
  const named = (cmd: string) => fake.calls.filter((c) => c.cmd === cmd);
  const channelOf = (call: InvokeEnvelope) => Number(String((call.args as { progress: string }).progress).split(':')[1]);
  return { ...fake, named, channelOf };
}

const stored = () => JSON.parse(localStorage.getItem(PUT_OFF_KEY) ?? 'null');

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
  useUpdates.setState(initialUpdates);
  useUi.setState(useUi.getInitialState(), true);
});
afterEach(() => {
  vi.useRealTimers();
  vi.clearAllMocks();
});

describe('put-offs', () => {
  it('a version put off twice is downloaded at the second time, then the pill turns to Restart', async () => {
    const be = backEnd({ update_check: offer('0.3.0'), update_install: HOLD });
    await useUpdates.getState().check(true);
    expect(useUpdates.getState()).toMatchObject({ putOff: 0, phase: 'idle', error: null });
    expect(stored()).toEqual({ version: '0.3.0', times: 0, since: Date.now() });

    useUpdates.getState().postpone();
    expect(useUpdates.getState().putOff).toBe(1);
    expect(be.named('update_install')).toHaveLength(0);

    useUpdates.getState().postpone();
    await settle();
    expect(stored().times).toBe(2);
    expect(be.named('update_install')).toHaveLength(1);
    expect(useUpdates.getState().phase).toBe('downloading');

    be.answer(be.named('update_install')[0], null);
    await settle();
    expect(useUpdates.getState()).toMatchObject({ phase: 'ready', progress: 1 });
  });

  it.each([
    ['first seen three days ago', { version: '0.3.0', times: 0, since: NOW - 3 * DAY }, false, true],
    ['first seen just under three days ago', { version: '0.3.0', times: 0, since: NOW - 3 * DAY + 1 }, false, false],
    ['put off twice before a restart', { version: '0.3.0', times: 2, since: NOW }, false, true],
    ['due but the dialog is open', { version: '0.3.0', times: 2, since: NOW - 4 * DAY }, true, false],
  ])('at a check, an update %s is fetched by itself: %s', async (_name, record, dialogOpen, fetched) => {
    localStorage.setItem(PUT_OFF_KEY, JSON.stringify(record));
    const be = backEnd({ update_check: offer('0.3.0'), update_install: HOLD });
    useUpdates.setState({ dialog: dialogOpen });
    await useUpdates.getState().check(true);
    await settle();
    expect(be.named('update_install')).toHaveLength(fetched ? 1 : 0);
    expect(useUpdates.getState().putOff).toBe(record.times);
  });

  it.each([
    ['a newer version', JSON.stringify({ version: '0.2.9', times: 5, since: 0 })],
    ['a damaged record', '{not json'],
    ['a record without a text version', JSON.stringify({ version: 3, times: 5, since: 0 })],
  ])('%s starts the count afresh', async (_name, text) => {
    localStorage.setItem(PUT_OFF_KEY, text);
    const be = backEnd({ update_check: offer('0.3.0') });
    await useUpdates.getState().check(true);
    expect(useUpdates.getState().putOff).toBe(0);
    expect(stored()).toEqual({ version: '0.3.0', times: 0, since: Date.now() });
    expect(be.named('update_install')).toHaveLength(0);
  });

  it('putting off does nothing without an update or outside idle', async () => {
    backEnd({});
    useUpdates.getState().postpone();
    expect(localStorage.getItem(PUT_OFF_KEY)).toBeNull();
    useUpdates.setState({ available: offer('0.3.0'), phase: 'downloading' });
    useUpdates.getState().postpone();
    expect(useUpdates.getState().putOff).toBe(0);
  });
});

describe('checking', () => {
  const failure = rejected({ code: 'network', message: 'no route', detail: 'connect failed' });

  it('a silent failure keeps the old error; a manual one replaces it; a success clears it', async () => {
    const old = { code: 'old', message: 'old', detail: null };
    backEnd({ update_check: failure });
    useUpdates.setState({ error: old });
    expect(await useUpdates.getState().check(true)).toBeNull();
    expect(useUpdates.getState()).toMatchObject({ phase: 'idle', error: old, checkedAt: null });
    await useUpdates.getState().check(false);
    expect(useUpdates.getState().error).toMatchObject({ code: 'network', detail: 'connect failed' });

    backEnd({ update_check: null });
    expect(await useUpdates.getState().check(true)).toBeNull();
    expect(useUpdates.getState()).toMatchObject({ error: null, available: null, checkedAt: Date.now(), putOff: 0 });
  });

  it('no check starts outside idle', async () => {
    const be = backEnd({ update_check: offer('0.3.0') });
    useUpdates.setState({ phase: 'downloading', available: offer('0.2.9') });
    expect(await useUpdates.getState().check(false)).toEqual(offer('0.2.9'));
    expect(be.named('update_check')).toHaveLength(0);
  });
});

describe('installing and restarting', () => {
  it('reports progress; an unknown or zero total leaves it indeterminate', async () => {
    const be = backEnd({ update_install: HOLD });
    useUpdates.setState({ available: offer('0.3.0') });
    const done = useUpdates.getState().install(false);
    await settle();
    const channel = be.channelOf(be.named('update_install')[0]);
    const progress = (message: unknown) => {
      be.deliver({ type: 'channel', channel, message });
      return useUpdates.getState().progress;
    };
    expect(progress({ downloaded: 10, total: null })).toBeNull();
    expect(progress({ downloaded: 10, total: 0 })).toBeNull();
    expect(progress({ downloaded: 25, total: 100 })).toBe(0.25);
    expect(progress({ downloaded: 120, total: 100 })).toBe(1);
    // A second install while one runs is refused.
    expect(await useUpdates.getState().install(false)).toBe(false);
    be.answer(be.named('update_install')[0], null);
    expect(await done).toBe(true);
  });

  it('a failed download keeps the update and goes back to idle with the error', async () => {
    backEnd({ update_install: rejected({ code: 'network', message: 'reset', detail: null }) });
    useUpdates.setState({ available: offer('0.3.0') });
    expect(await useUpdates.getState().install(true)).toBe(false);
    expect(useUpdates.getState()).toMatchObject({ phase: 'idle', progress: null, available: offer('0.3.0') });
    expect(useUpdates.getState().error?.code).toBe('network');
  });

  it('install with restart hands over the open tabs; a failed restart returns to ready', async () => {
    const be = backEnd({ update_install: null, update_restart: rejected({ code: 'io', message: 'busy', detail: null }) });
    const tab = { ...newTabState('h-1', 'web', false), status: 'connected' as const };
    useUi.setState({ tabs: [tab], active: tab.id });
    useUpdates.setState({ available: offer('0.3.0') });
    expect(await useUpdates.getState().install(true)).toBe(true);
    const [restart] = be.named('update_restart');
    const record = JSON.parse((restart.args as { tabs: string }).tabs);
    expect(record).toEqual({ at: Date.now(), tabs: [{ hostId: 'h-1', group: null, active: true }] });
    expect(useUpdates.getState()).toMatchObject({ phase: 'ready', error: { code: 'io' } });
  });
});

const tabWith = (fields: Partial<TabState>): TabState => ({ ...newTabState(fields.hostId ?? 'h', 't', false), ...fields });

describe('the reopen record', () => {
  it('keeps live tabs and closed ones waiting to reconnect, in order', () => {
    const group = { id: 'g-1', title: 'deploy' };
    const tabs = [
      tabWith({ hostId: 'h-1', status: 'connected' }),
      tabWith({ hostId: 'h-2', status: 'closed' }),
      tabWith({ hostId: 'h-3', status: 'closed', reconnect: { attempt: 1, at: 0, network: false } }),
      tabWith({ hostId: LOCAL_HOST_ID, status: 'connecting', group }),
    ];
    const record = JSON.parse(serializeOpenTabs({ tabs, active: tabs[3].id }, 42));
    expect(record).toEqual({
      at: 42,
      tabs: [
        { hostId: 'h-1', group: null, active: false },
        { hostId: 'h-3', group: null, active: false },
        { hostId: LOCAL_HOST_ID, group, active: true },
      ],
    });
  });

  function reopenWith(text: unknown) {
    backEnd({ update_reopen_take: text });
    let n = 0;
    vi.mocked(tabOps.openHostTab).mockImplementation((hostId) => (hostId === 'gone' ? undefined : `tab-r${++n}`));
    vi.mocked(tabOps.openLocalTab).mockImplementation(() => `tab-r${++n}`);
    return reopenTabsAfterUpdate();
  }

  it('reopens each entry without its startup snippet, groups kept, and activates the active one', async () => {
    const group = { id: 'g-1', title: 'deploy' };
    await reopenWith(
      JSON.stringify({
        at: Date.now() - 1000,
        tabs: [
          { hostId: LOCAL_HOST_ID, group: null, active: false },
          { hostId: 'h-1', group, active: true },
        ],
      }),
    );
    expect(tabOps.openLocalTab).toHaveBeenCalledTimes(1);
    expect(tabOps.openHostTab).toHaveBeenCalledWith('h-1', { group, runStartup: false });
    expect(useUi.getState().active).toBe('tab-r2');
  });

  it('an entry for a deleted host is skipped; when it was the active one the home tab shows', async () => {
    useUi.setState({ active: 'new' });
    await reopenWith(JSON.stringify({ at: Date.now(), tabs: [{ hostId: 'gone', group: null, active: true }] }));
    expect(useUi.getState().active).toBe('home');
  });

  it.each([
    ['ten minutes old', JSON.stringify({ at: NOW - 600_000, tabs: [{ hostId: 'h-1', group: null, active: true }] })],
    ['without a time', JSON.stringify({ tabs: [{ hostId: 'h-1', group: null, active: true }] })],
    ['damaged', '{"at": 1, "tabs": ['],
    ['without a list', JSON.stringify({ at: NOW, tabs: {} })],
    ['absent', null],
    ['a failure', rejected('boom')],
  ])('a record %s opens nothing', async (_name, text) => {
    await reopenWith(text);
    expect(tabOps.openHostTab).not.toHaveBeenCalled();
    expect(tabOps.openLocalTab).not.toHaveBeenCalled();
  });

  it('a page loaded again in the window gets back the tabs the one before kept, of any age, once', async () => {
    const tabs = [tabWith({ hostId: 'h-1', status: 'connected' }), tabWith({ hostId: LOCAL_HOST_ID, status: 'connected' })];
    useUi.setState({ tabs: [tabs[0]], active: tabs[0].id });
    const stop = keepOpenTabs(sessionStorage);
    useUi.setState({ tabs, active: tabs[1].id });
    stop();
    // Changes after the keeping stopped are not kept.
    useUi.setState({ tabs: [], active: 'home' });
    vi.setSystemTime(NOW + 3 * DAY);
    await reopenWith(null);
    expect(tabOps.openHostTab).toHaveBeenCalledWith('h-1', { group: null, runStartup: false });
    expect(tabOps.openLocalTab).toHaveBeenCalledTimes(1);
    expect(useUi.getState().active).toBe('tab-r2');
    vi.mocked(tabOps.openHostTab).mockClear();
    await reopenWith(null);
    expect(tabOps.openHostTab).not.toHaveBeenCalled();
  });

  it('kept tabs come back to the sessions they showed; an update record names none that lives', async () => {
    const kept = (tabs: object[]) => sessionStorage.setItem(KEPT_TABS_KEY, JSON.stringify({ at: 0, tabs }));
    const entries = [
      { hostId: 'h-1', group: null, active: true, sessionId: 4 },
      { hostId: LOCAL_HOST_ID, group: null, active: false, sessionId: 7 },
      // Not connected when kept, or damaged: the tab opens a new session.
      { hostId: 'h-2', group: null, active: false, sessionId: null },
      { hostId: 'h-3', group: null, active: false, sessionId: -1 },
    ];
    kept(entries);
    expect(keptSessionIds(sessionStorage)).toEqual([4, 7]);
    // Only read: the tabs still find them.
    expect(keptSessionIds(sessionStorage)).toEqual([4, 7]);
    await reopenWith(null);
    expect(vi.mocked(tabOps.adoptSession).mock.calls).toEqual([
      ['tab-r1', 4],
      ['tab-r2', 7],
    ]);
    expect(keptSessionIds(sessionStorage)).toEqual([]);

    vi.mocked(tabOps.adoptSession).mockClear();
    kept(entries);
    await reopenWith(JSON.stringify({ at: Date.now(), tabs: entries }));
    expect(tabOps.adoptSession).not.toHaveBeenCalled();
  });

  it('an update record goes before the kept tabs, and the kept ones are still taken', async () => {
    const stop = keepOpenTabs(sessionStorage);
    useUi.setState({ tabs: [tabWith({ hostId: 'h-kept', status: 'connected' })] });
    stop();
    await reopenWith(JSON.stringify({ at: Date.now(), tabs: [{ hostId: 'h-1', group: null, active: true }] }));
    expect(tabOps.openHostTab).toHaveBeenCalledTimes(1);
    expect(tabOps.openHostTab).toHaveBeenCalledWith('h-1', { group: null, runStartup: false });
    expect(sessionStorage.getItem(KEPT_TABS_KEY)).toBeNull();
  });
});

describe('the background schedule', () => {
  it('checks 1 s after start, then hourly, and on focus only an hour after the last check', async () => {
    vi.useRealTimers();
    vi.useFakeTimers();
    const be = backEnd({ update_check: null });
    const checks = () => be.named('update_check').length;
    const stop = startUpdateChecks();
    try {
      await vi.advanceTimersByTimeAsync(999);
      expect(checks()).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(checks()).toBe(1);
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
      expect(checks()).toBe(1);
      await vi.advanceTimersByTimeAsync(3_600_000 - 1000);
      expect(checks()).toBe(2);
      await vi.advanceTimersByTimeAsync(3_599_000);
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
      expect(checks()).toBe(2);
      await vi.advanceTimersByTimeAsync(1000);
      expect(checks()).toBe(3);
      // The focus check needs an hour since the last background check.
      await vi.advanceTimersByTimeAsync(1);
      window.dispatchEvent(new Event('focus'));
      await vi.advanceTimersByTimeAsync(0);
      expect(checks()).toBe(3);
    } finally {
      stop();
    }
  });
});
