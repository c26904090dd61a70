export { PUT_OFF_KEY, takePutOff, type PutOffRecord } from './put_offs';
export {
  keepOpenTabs,
  keptSessionIds,
  REOPEN_MAX_AGE_MS,
  reopenTabsAfterUpdate,
  serializeOpenTabs,
  type ReopenRecord,
} from './reopen';
export { checkForUpdates, startUpdateChecks } from './schedule';
export { initialUpdates, useUpdates, type UpdateInfo, type UpdatePhase } from './store';
export { UpdateDialog } from './UpdateDialog';
export { UpdatePill } from './UpdatePill';
