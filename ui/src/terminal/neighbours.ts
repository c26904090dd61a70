import { LOCAL_HOST_ID } from '../stores/hosts';
import { useUi } from '../stores/ui';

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

// Files dropped on a tab: a local shell gets the paths typed, quoted where a
// character would change their meaning; a host tab opens the file manager at the
// terminal's folder, which uploads them (once the file manager lands).
const PLAIN_PATH = /^[A-Za-z0-9_@%+=:,./\\-]+$/;
export function dropPathsText(paths: string[]): string {
  return paths.map((p) => (PLAIN_PATH.test(p) ? p : `"${p}"`)).join(' ') + ' ';
}

export async function dropFilesOnTab(
  tab: { id: string; hostId: string },
  controller: { insert(text: string): void; workingDirectory(): Promise<string | null> },
  paths: string[],
): Promise<void> {
  if (tab.hostId === LOCAL_HOST_ID) {
    controller.insert(dropPathsText(paths));
    return;
  }
  const dir = (await controller.workingDirectory()) ?? '';
  useUi.getState().patchTab(tab.id, { files: true, filesDrop: { paths, dir } });
}
