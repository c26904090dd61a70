// Keeps the synced display settings of this device in step with the vault's
// settings record, which the cloud sync carries to the other devices.
//
// Vault to device: a record not handled before overwrites the device's values
// for the synced keys it holds. Device to vault: a change of a synced setting
// is written 700 ms after the last change. `lastSeen` is the record last
// handled, so the device's own save coming back from the vault, or a refresh
// for an unrelated change, is not taken for a new record.
import { api } from '../api';
import { settingsOf, syncedSettingKeys, useSettings, type Settings } from '../stores/settings';
import { useVault, type VaultState } from '../stores/vault';

export const SETTINGS_WRITE_DELAY_MS = 700;

export type SyncedSettingKey = (typeof syncedSettingKeys)[number];
export type SyncedSettings = { [K in SyncedSettingKey]: Settings[K] };

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// Equality of JSON values: same members with equal values, member order not
// counting (the vault hands its records back with their members sorted).
export function jsonEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((item, i) => jsonEqual(item, b[i]));
  }
  if (!isRecord(a) || !isRecord(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => Object.hasOwn(b, key) && jsonEqual(a[key], b[key]));
}

// The 14 synced values of `settings`, in list order.
export function syncedSettingsOf(settings: Settings): SyncedSettings {
  const synced = {} as Record<SyncedSettingKey, unknown>;
  for (const key of syncedSettingKeys) synced[key] = settings[key];
  return synced as SyncedSettings;
}

// The synced keys a vault record holds. A value of another JSON type than the
// device's own (a damaged or foreign record) is left out rather than put into
// the store, where the views expect the type of the default.
export function syncedValuesIn(record: unknown, device: Settings): Partial<SyncedSettings> {
  const taken: Record<string, unknown> = {};
  if (!isRecord(record)) return taken;
  for (const key of syncedSettingKeys) {
    if (!Object.hasOwn(record, key)) continue;
    const value = record[key];
    if (value === null || typeof value !== typeof device[key]) continue;
    taken[key] = value;
  }
  return taken as Partial<SyncedSettings>;
}

const usable = (vault: VaultState) => vault.loaded && vault.loadError === null;
const recordOf = (vault: VaultState): unknown => vault.snapshot.settings ?? null;

const UNSET = Symbol('unset');

// Starts the round trip; the returned function stops it (the page never does).
export function startSettingsMirror(): () => void {
  // The vault record last handled: unset until the first check, then a record or null.
  let lastSeen: unknown = UNSET;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const cancelWrite = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };

  // Never throws: a failed save is dropped (`failed` runs before the refresh)
  // and the next change of a synced setting tries again.
  const saveAndRefresh = async (record: unknown, failed?: () => void) => {
    try {
      await api.settingsSave(record);
    } catch {
      failed?.();
    }
    await useVault.getState().refresh();
  };

  const check = () => {
    const vault = useVault.getState();
    if (!usable(vault)) return;
    const record = recordOf(vault);
    if (record === null) {
      if (lastSeen === null) return;
      // A vault without a settings record takes the device's values, once.
      cancelWrite();
      lastSeen = null;
      void saveAndRefresh(syncedSettingsOf(settingsOf(useSettings.getState())));
      return;
    }
    if (lastSeen !== UNSET && jsonEqual(record, lastSeen)) return;
    lastSeen = record;
    const device = settingsOf(useSettings.getState());
    const taken = syncedValuesIn(record, device);
    const changed = (Object.keys(taken) as SyncedSettingKey[]).some((key) => !jsonEqual(taken[key], device[key]));
    if (changed) useSettings.setState(taken);
  };

  const write = (settings: Settings) => {
    const vault = useVault.getState();
    if (!usable(vault)) return;
    const synced = syncedSettingsOf(settings);
    if (jsonEqual(synced, recordOf(vault))) {
      // Back to what the vault holds: a pending write would put an older value there.
      cancelWrite();
      return;
    }
    cancelWrite();
    timer = setTimeout(() => {
      timer = undefined;
      const before = lastSeen;
      lastSeen = synced;
      // After a failure the vault still holds the record seen before; forgetting
      // that this one was handled would let that older record undo the change
      // on the next refresh.
      void saveAndRefresh(synced, () => {
        if (lastSeen === synced) lastSeen = before;
      });
    }, SETTINGS_WRITE_DELAY_MS);
  };

  const unsubscribeVault = useVault.subscribe(check);
  const unsubscribeSettings = useSettings.subscribe((state) => write(settingsOf(state)));
  check();
  return () => {
    unsubscribeVault();
    unsubscribeSettings();
    cancelWrite();
  };
}
