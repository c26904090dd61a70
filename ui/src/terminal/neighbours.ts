// Hooks the terminal tabs call into subsystems that are not here yet: session
// sharing, external editing and file drops. Each does the least that is right
// until its subsystem brings the real one.

// Sharing: no tab is shared, so nothing stops and nothing is sent.
export function stopSharing(_tabId: string): void {}
export function shareOutput(_tabId: string, _bytes: Uint8Array): void {}
export function shareResize(_tabId: string, _cols: number, _rows: number): void {}
// Without guests the host always holds the keyboard.
export function hostHasKeyboard(_tabId: string): boolean {
  return true;
}

// External editing: a disposed tab's working copies go with it.
export { discardTabExternalFiles } from '../files/external';

// Files dropped on a tab: the transfer module types or uploads them.
export { dropFilesOnTab, dropPathsText } from '../files/transfers';
