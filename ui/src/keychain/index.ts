// The keychain: the keys and identities page and the known hosts page.
export { KeychainPage } from './KeychainPage';
export { KnownHostsPage } from './KnownHostsPage';
