export { startCloudSync } from './cloud_sync';
export {
  SETTINGS_WRITE_DELAY_MS,
  jsonEqual,
  startSettingsMirror,
  syncedSettingsOf,
  syncedValuesIn,
  type SyncedSettingKey,
  type SyncedSettings,
} from './settings_mirror';
export { CONFLICTS_KEPT, resetSync, useSync, type SyncState, type SyncStore } from './sync_store';
export { runCloudSync, scheduleSync, syncSoon } from './schedule';
