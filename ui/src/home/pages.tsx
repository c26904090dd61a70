// The pages of the home view; each module brings its own page.
export { HostsPage } from '../hosts/HostsPage';
export { KeychainPage } from '../keychain/KeychainPage';
export { KnownHostsPage } from '../keychain/KnownHostsPage';
export { ForwardsPage } from '../hosts/ForwardsPage';
export { CloudPage } from '../cloud';
export { SettingsPage } from '../settings';
export { SnippetsPage } from '../snippets/SnippetsPage';
