import { hostAddress, hostTitle } from '../stores/hosts';
import type { HostRecord, SnapshotRecord } from '../stores/records';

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

// Files dropped on a tab: the transfer module types or uploads them.
export { dropFilesOnTab, dropPathsText } from '../files/transfers';
