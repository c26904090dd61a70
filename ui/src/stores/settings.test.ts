import { afterEach, describe, expect, it, vi } from 'vitest';
import type { StateStorage } from 'zustand/middleware';
import { SETTINGS_KEY, createSettingsStore, defaultSettings, detectLocale, settingsOf, syncedSettingKeys } from './settings';

function memoryStorage(initial?: string): StateStorage & { items: Map<string, string> } {
  const items = new Map<string, string>();
  if (initial !== undefined) items.set(SETTINGS_KEY, initial);
  return {
    items,
    getItem: (name) => items.get(name) ?? null,
    setItem: (name, value) => void items.set(name, value),
    removeItem: (name) => void items.delete(name),
  };
}

const stored = (storage: { items: Map<string, string> }) => JSON.parse(storage.items.get(SETTINGS_KEY)!);

afterEach(() => vi.restoreAllMocks());

describe('settings store', () => {
  it('holds 37 settings, 14 of them synced, and writes nothing on a first start', () => {
    const storage = memoryStorage();
    const store = createSettingsStore(() => storage);
    expect(Object.keys(settingsOf(store.getState()))).toHaveLength(37);
    expect(syncedSettingKeys).toHaveLength(14);
    for (const key of syncedSettingKeys) expect(Object.keys(defaultSettings())).toContain(key);
    expect(storage.items.size).toBe(0);
  });

  it('takes a version 1 record over with setupDone on, keeps unknown members and writes it back at once', () => {
    const storage = memoryStorage(JSON.stringify({ state: { fontSize: 16, futureKey: 'kept' }, version: 1 }));
    const state = createSettingsStore(() => storage).getState();
    expect(state.fontSize).toBe(16);
    expect(state.setupDone).toBe(true);
    expect(state.theme).toBe('dark');
    const written = stored(storage);
    expect(written.version).toBe(2);
    expect(written.state).toMatchObject({ fontSize: 16, setupDone: true, futureKey: 'kept', statsBar: true });
    expect(written.state).not.toHaveProperty('set');
  });

  it.each([
    [
      'a version 2 record lacking a key',
      { state: { fontSize: 11 }, version: 2 },
      { fontSize: 11, statsBar: true, setupDone: false },
    ],
    ['a version that is not a number', { state: { fontSize: 14 }, version: '1' }, { fontSize: 14, setupDone: false }],
    ['a state that is not an object', { state: [1, 2], version: 2 }, { fontSize: 13 }],
  ])('%s', (_name, item, expected) => {
    const storage = memoryStorage(JSON.stringify(item));
    const before = storage.items.get(SETTINGS_KEY);
    const state = createSettingsStore(() => storage).getState();
    expect(state).toMatchObject(expected);
    // Only a migration writes at load.
    expect(storage.items.get(SETTINGS_KEY)).toBe(before);
  });

  it('takes a higher version unchanged and stores it back as version 2', () => {
    const storage = memoryStorage(JSON.stringify({ state: { fontSize: 12 }, version: 7 }));
    expect(createSettingsStore(() => storage).getState()).toMatchObject({ fontSize: 12, setupDone: false });
    expect(stored(storage).version).toBe(2);
  });

  it('keeps a stored nested object whole, and replaces nested objects whole on set', () => {
    const onlyLocal = { local: { order: ['size'], widths: { size: 90 } } };
    const storage = memoryStorage(JSON.stringify({ state: { fileColumns: onlyLocal }, version: 2 }));
    const store = createSettingsStore(() => storage);
    expect(store.getState().fileColumns).toEqual(onlyLocal);
    store.getState().set({ fileSortLocal: { key: 'size', desc: true } });
    expect(store.getState().fileSortLocal).toEqual({ key: 'size', desc: true });
    expect(store.getState().fileSortRemote).toEqual({ key: 'name', desc: false });
    expect(stored(storage).state.fileSortLocal).toEqual({ key: 'size', desc: true });
  });

  it('invalid JSON: defaults, nothing reported, and the first change overwrites the damaged item', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warnings = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = memoryStorage('{not json');
    const store = createSettingsStore(() => storage);
    expect(settingsOf(store.getState())).toEqual(defaultSettings());
    expect(storage.items.get(SETTINGS_KEY)).toBe('{not json');
    store.getState().set({ accent: 'teal' });
    expect(stored(storage)).toMatchObject({ version: 2, state: { accent: 'teal' } });
    expect(errors).not.toHaveBeenCalled();
    expect(warnings).not.toHaveBeenCalled();
  });

  it('without storage works in memory and warns on every change', () => {
    const warnings = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = createSettingsStore(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    store.getState().set({ theme: 'light' });
    store.getState().bumpFontSize(1);
    expect(store.getState()).toMatchObject({ theme: 'light', fontSize: 14 });
    expect(warnings).toHaveBeenCalledTimes(2);
    expect(String(warnings.mock.calls[0][0])).toContain(SETTINGS_KEY);
  });

  it('a storage that refuses writes keeps the change in memory', () => {
    const warnings = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const storage = memoryStorage();
    storage.setItem = () => {
      throw new DOMException('full', 'QuotaExceededError');
    };
    const store = createSettingsStore(() => storage);
    store.getState().set({ tips: false });
    expect(store.getState().tips).toBe(false);
    expect(warnings).toHaveBeenCalledTimes(1);
  });

  it.each([
    [28, 1, 28],
    [9, -1, 9],
    [20, 0, 13],
    [13, 1, 14],
    [13, -1, 12],
  ])('bumpFontSize at %i by %i gives %i', (from, delta, to) => {
    const store = createSettingsStore(() => memoryStorage());
    store.getState().set({ fontSize: from });
    store.getState().bumpFontSize(delta);
    expect(store.getState().fontSize).toBe(to);
  });

  it.each([
    ['ru-RU', 'ru'],
    ['RU', 'ru'],
    ['en-GB', 'en'],
    ['de', 'en'],
    ['uk', 'en'],
    [undefined, 'en'],
  ])('detectLocale(%s) is %s', (tag, locale) => {
    expect(detectLocale(tag)).toBe(locale);
  });
});
