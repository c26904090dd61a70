// The hosts: the hosts page with its host form, the forwards page, and the
// import dialog the set-up reuses.
export { hostKeyOf } from './catalogue';
export { ForwardsPage } from './ForwardsPage';
export { SavedSecretField } from './HostForm';
export { HostsPage } from './HostsPage';
export { ImportDialog } from './ImportDialog';
