// Hooks the terminal tabs call into other subsystems: session sharing,
// external editing and file drops.

// Sharing: the host side of a shared tab.
export { hostHasKeyboard, shareOutput, shareResize, stopSharing } from '../cloud/share/host';

// External editing: a disposed tab's working copies go with it.
export { discardTabExternalFiles } from '../files/external';

// Files dropped on a tab: the transfer module types or uploads them.
export { dropFilesOnTab, dropPathsText } from '../files/transfers';
