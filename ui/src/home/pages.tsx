// The pages of the home view; each module brings its own page.
export { ForwardsPage, HostsPage } from '../hosts';
export { KeychainPage, KnownHostsPage } from '../keychain';
export { CloudPage } from '../cloud';
export { SettingsPage } from '../settings';
export { SnippetsPage } from '../snippets';
