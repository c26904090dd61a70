// The front-end's side of the cloud sync, started once by the start-up: the
// run schedule and the synced settings kept in step with the vault.
import { startSyncSchedule } from './schedule';
import { startSettingsMirror } from './settings_mirror';

let started = false;

export function startCloudSync(): void {
  if (started) return;
  started = true;
  // The mirror's vault subscription goes first, so a settings check runs
  // before a vault change schedules a run.
  startSettingsMirror();
  startSyncSchedule();
}
