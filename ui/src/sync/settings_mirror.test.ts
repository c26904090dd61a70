import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd, HOLD, notFound, rejected } from '../test/fake_transport';
import type { InvokeEnvelope } from '../shell/envelope';
import { defaultSettings, settingsOf, syncedSettingKeys, useSettings } from '../stores/settings';
import { emptySnapshot, useVault } from '../stores/vault';
import { SETTINGS_WRITE_DELAY_MS, jsonEqual, startSettingsMirror, syncedSettingsOf } from './settings_mirror';
import { settleTimers } from '../test/settle';

type Json = Record<string, unknown>;

// The members of `record` in ascending order of their names, as the vault hands them back.
const sorted = (record: Json): Json => Object.fromEntries(Object.entries(record).sort(([a], [b]) => (a < b ? -1 : 1)));
const reversed = (record: Json): Json => Object.fromEntries(Object.entries(record).reverse());
const deviceSynced = (): Json => syncedSettingsOf(settingsOf(useSettings.getState()));

// A back end holding one settings record: `vault_snapshot` shows it and
// `settings_save` replaces it (or fails while `failSaves` is set). With
// `holdSaves` the saves stay unanswered until `release` is called.
function vaultBackEnd(initial: unknown) {
  const vault = { record: initial, failSaves: false, holdSaves: false };
  const held: InvokeEnvelope[] = [];
  const backEnd = fakeBackEnd(
    {
      vault_snapshot: () => ({ ...emptySnapshot, settings: vault.record }),
      settings_save: ({ settings }: { settings: Json }, call: InvokeEnvelope) => {
        if (vault.holdSaves) {
          held.push(call);
          return HOLD;
        }
        if (vault.failSaves) return rejected({ code: 'io', message: 'disk full', detail: null });
        vault.record = sorted(settings);
        return null;
      },
    },
    { otherwise: notFound },
  );
  const callsOf = (cmd: string) => backEnd.calls.filter((c) => c.cmd === cmd);
  return {
    vault,
    saves: () => callsOf('settings_save').map((c) => (c.args as { settings: unknown }).settings),
    refreshes: () => callsOf('vault_snapshot').length,
    // Answers the held saves as the vault would have.
    release() {
      for (const call of held.splice(0)) {
        vault.record = sorted((call.args as { settings: Json }).settings);
        backEnd.answer(call, null);
      }
    },
    // A refresh of the vault store, as a `vault-changed` event brings.
    changed: () => useVault.getState().refresh(),
  };
}

function loadVault(record: unknown) {
  useVault.setState({ loaded: true, loadError: null, snapshot: { ...emptySnapshot, settings: record } });
}

let stop: (() => void) | undefined;
const start = () => {
  stop = startSettingsMirror();
};

beforeEach(() => {
  vi.useFakeTimers();
  useSettings.setState({ ...defaultSettings('en') });
  useVault.setState(useVault.getInitialState(), true);
});

afterEach(() => {
  stop?.();
  stop = undefined;
  vi.useRealTimers();
});

describe('jsonEqual', () => {
  it.each([
    [{ a: 1, b: [1, { c: true }] }, { b: [1, { c: true }], a: 1 }, true],
    [{ a: 1 }, { a: 1, b: null }, false],
    [{ a: [1, 2] }, { a: [2, 1] }, false],
    [{ a: null }, { a: {} }, false],
    [[], {}, false],
    [null, null, true],
  ])('%j and %j: %s', (a, b, equal) => {
    expect(jsonEqual(a, b)).toBe(equal);
  });
});

describe('device to vault', () => {
  it.each([
    ['list order', (r: Json) => r],
    ['ascending order', sorted],
    ['reversed order', reversed],
  ])('a vault record holding the 14 values in %s: unsynced changes write nothing', async (_name, order) => {
    const record = order(deviceSynced());
    const backEnd = vaultBackEnd(record);
    loadVault(record);
    const before = settingsOf(useSettings.getState());
    start();
    useSettings.getState().set({ accent: 'blue' });
    useSettings.getState().set({ tipsSeen: ['hostkey'], serverStats: true });
    await vi.advanceTimersByTimeAsync(5 * SETTINGS_WRITE_DELAY_MS);
    expect(backEnd.saves()).toEqual([]);
    expect(backEnd.refreshes()).toBe(0);
    expect(settingsOf(useSettings.getState())).toEqual({ ...before, accent: 'blue', tipsSeen: ['hostkey'], serverStats: true });
  });

  it('five font sizes within 700 ms write once, the last one, in list order, 700 ms after the last change', async () => {
    const backEnd = vaultBackEnd(sorted(deviceSynced()));
    loadVault(backEnd.vault.record);
    start();
    for (const size of [14, 15, 16, 17, 18]) {
      useSettings.getState().set({ fontSize: size });
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(SETTINGS_WRITE_DELAY_MS - 101);
    expect(backEnd.saves()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(backEnd.saves()).toHaveLength(1);
    const saved = backEnd.saves()[0] as Json;
    expect(Object.keys(saved)).toEqual([...syncedSettingKeys]);
    expect(saved).toEqual({ ...deviceSynced(), fontSize: 18 });
    // The vault store is refreshed after the save, and its sorted copy of the
    // device's record neither changes the device nor writes again.
    await settleTimers();
    expect(backEnd.refreshes()).toBe(1);
    expect(useVault.getState().snapshot.settings).toEqual(saved);
    await vi.advanceTimersByTimeAsync(5 * SETTINGS_WRITE_DELAY_MS);
    expect(backEnd.saves()).toHaveLength(1);
    expect(useSettings.getState().fontSize).toBe(18);
  });

  it('a change taken back before the write is due writes nothing', async () => {
    const backEnd = vaultBackEnd(sorted(deviceSynced()));
    loadVault(backEnd.vault.record);
    start();
    useSettings.getState().set({ fontSize: 20 });
    await vi.advanceTimersByTimeAsync(300);
    useSettings.getState().set({ fontSize: 13 });
    await vi.advanceTimersByTimeAsync(5 * SETTINGS_WRITE_DELAY_MS);
    expect(backEnd.saves()).toEqual([]);
  });

  it('a failed save is dropped: the device keeps its value and the next change tries again', async () => {
    const backEnd = vaultBackEnd(sorted(deviceSynced()));
    loadVault(backEnd.vault.record);
    start();
    backEnd.vault.failSaves = true;
    useSettings.getState().set({ theme: 'light' });
    await vi.advanceTimersByTimeAsync(SETTINGS_WRITE_DELAY_MS);
    await settleTimers();
    expect(backEnd.saves()).toHaveLength(1);
    // Refreshed all the same; the vault's older record does not undo the change,
    // neither then nor on a later refresh.
    expect(backEnd.refreshes()).toBe(1);
    await backEnd.changed();
    expect(useSettings.getState().theme).toBe('light');
    expect(useVault.getState().loadError).toBeNull();

    backEnd.vault.failSaves = false;
    useSettings.getState().set({ fontSize: 15 });
    await vi.advanceTimersByTimeAsync(SETTINGS_WRITE_DELAY_MS);
    await settleTimers();
    expect(backEnd.saves()).toHaveLength(2);
    expect(backEnd.vault.record).toEqual(sorted({ ...deviceSynced(), theme: 'light', fontSize: 15 }));
  });

  it('a refresh while a save is on its way does not undo a later change', async () => {
    const backEnd = vaultBackEnd(sorted(deviceSynced()));
    loadVault(backEnd.vault.record);
    start();
    backEnd.vault.holdSaves = true;
    useSettings.getState().set({ fontSize: 14 });
    await vi.advanceTimersByTimeAsync(SETTINGS_WRITE_DELAY_MS);
    useSettings.getState().set({ fontSize: 15 });
    // The vault reports the first save before its answer arrives.
    backEnd.vault.record = sorted({ ...deviceSynced(), fontSize: 14 });
    await backEnd.changed();
    expect(useSettings.getState().fontSize).toBe(15);
    backEnd.vault.holdSaves = false;
    backEnd.release();
    await vi.advanceTimersByTimeAsync(SETTINGS_WRITE_DELAY_MS);
    await settleTimers();
    expect(backEnd.saves().map((s) => (s as Json).fontSize)).toEqual([14, 15]);
    expect(useSettings.getState().fontSize).toBe(15);
    expect(useVault.getState().snapshot.settings).toMatchObject({ fontSize: 15 });
  });
});

describe('vault to device', () => {
  it('a record holding some synced keys sets only those; unknown keys and mistyped values are left out', async () => {
    const record = { theme: 'light', fontSize: 'huge', cursorBlink: null, accent: 'pink', someday: 1 };
    const backEnd = vaultBackEnd(record);
    loadVault(record);
    const before = settingsOf(useSettings.getState());
    start();
    expect(settingsOf(useSettings.getState())).toEqual({ ...before, theme: 'light' });
    // The record lacks keys, so the device's 14 values go to the vault after the delay.
    await vi.advanceTimersByTimeAsync(SETTINGS_WRITE_DELAY_MS);
    await settleTimers();
    expect(backEnd.saves()).toEqual([{ ...syncedSettingsOf(before), theme: 'light' }]);
    await vi.advanceTimersByTimeAsync(5 * SETTINGS_WRITE_DELAY_MS);
    expect(backEnd.saves()).toHaveLength(1);
  });

  it('a record pulled later overwrites the device; refreshes that bring the same record again do not', async () => {
    const backEnd = vaultBackEnd(sorted(deviceSynced()));
    loadVault(backEnd.vault.record);
    start();
    backEnd.vault.record = sorted({ ...deviceSynced(), locale: 'ru', scrollback: 50000 });
    await backEnd.changed();
    expect(useSettings.getState()).toMatchObject({ locale: 'ru', scrollback: 50000 });
    // The user changes a setting the record holds; the same record on a refresh
    // is not taken as new.
    useSettings.getState().set({ locale: 'en' });
    await backEnd.changed();
    expect(useSettings.getState().locale).toBe('en');
    await vi.advanceTimersByTimeAsync(SETTINGS_WRITE_DELAY_MS);
    expect(backEnd.saves()).toEqual([{ ...deviceSynced(), locale: 'en' }]);
  });

  it.each([
    ['at start', null],
    ['when the record disappears', 'record'],
  ] as const)('a vault without a settings record gets the device values once, %s', async (_name, first) => {
    const initial = first === null ? null : sorted(deviceSynced());
    const backEnd = vaultBackEnd(initial);
    loadVault(initial);
    useSettings.getState().set({ fontSize: 21 });
    start();
    if (first !== null) {
      expect(backEnd.saves()).toEqual([]);
      backEnd.vault.record = null;
      await backEnd.changed();
    }
    // Written at once, not after the delay.
    expect(backEnd.saves()).toEqual([deviceSynced()]);
    expect(Object.keys(backEnd.saves()[0] as Json)).toEqual([...syncedSettingKeys]);
    await settleTimers();
    expect(useVault.getState().snapshot.settings).toEqual(sorted(deviceSynced()));
    await vi.advanceTimersByTimeAsync(5 * SETTINGS_WRITE_DELAY_MS);
    expect(backEnd.saves()).toHaveLength(1);
  });

  it('a failed write into a vault without a record is not repeated on every refresh', async () => {
    const backEnd = vaultBackEnd(null);
    backEnd.vault.failSaves = true;
    loadVault(null);
    start();
    await settleTimers();
    await backEnd.changed();
    await backEnd.changed();
    expect(backEnd.saves()).toHaveLength(1);
  });

  it.each([
    ['not loaded', { loaded: false, loadError: null }],
    ['holding a load error', { loaded: true, loadError: { code: 'vault_decrypt', message: 'no', detail: null } }],
  ])('a vault store %s is left alone both ways', async (_name, state) => {
    const record = { theme: 'light' };
    const backEnd = vaultBackEnd(record);
    useVault.setState({ ...state, snapshot: { ...emptySnapshot, settings: null } });
    start();
    useSettings.getState().set({ fontSize: 20 });
    useVault.setState({ snapshot: { ...emptySnapshot, settings: record } });
    await vi.advanceTimersByTimeAsync(5 * SETTINGS_WRITE_DELAY_MS);
    expect(backEnd.saves()).toEqual([]);
    expect(useSettings.getState().theme).toBe('dark');
  });
});
