import { hostAddress, hostTitle, LOCAL_HOST_ID } from '../stores/hosts';
import type { HostRecord, SnapshotRecord } from '../stores/records';
import { useUi } from '../stores/ui';

// Hooks the terminal tabs call into other subsystems: session sharing,
// external editing and file drops. Each does the least that is right
// until its subsystem brings the real one.

// Sharing: the host side of a shared tab.
export { hostHasKeyboard, shareOutput, shareResize, stopSharing } from '../cloud/share/host';

// External editing: no copies are kept yet.
export function discardTabExternalFiles(_tabId: string): void {}

// The host catalogue's search and group paths, until the host pages bring theirs.

export function hostMatches(host: HostRecord, query: string, snapshot: Pick<SnapshotRecord, 'identities'>): boolean {
  const words = query.toLowerCase().split(/\s+/).filter((w) => w !== '');
  const os = host.os ? Object.values(host.os).join(' ') : '';
  const text = [hostTitle(host), host.address, hostAddress(host, snapshot), ...host.tags, os].join('\n').toLowerCase();
  return words.every((w) => text.includes(w));
}

export function groupPaths(groups: SnapshotRecord['groups']): { id: string; path: string }[] {
  const byId = new Map(groups.map((g) => [g.id, g]));
  const pathOf = (id: string, seen = new Set<string>()): string => {
    const g = byId.get(id);
    if (!g) return '';
    if (g.parent_id === null || seen.has(id) || !byId.has(g.parent_id)) return g.name;
    seen.add(id);
    return `${pathOf(g.parent_id, seen)} / ${g.name}`;
  };
  return groups.map((g) => ({ id: g.id, path: pathOf(g.id) })).sort((a, b) => a.path.localeCompare(b.path));
}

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
