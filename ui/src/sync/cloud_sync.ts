// The front-end's side of the cloud sync, started once by the start-up. For now
// it keeps the synced settings in step with the vault; the run schedule joins
// it once the cloud commands are there.
import { startSettingsMirror } from './settings_mirror';

let started = false;

export function startCloudSync(): void {
  if (started) return;
  started = true;
  startSettingsMirror();
}
