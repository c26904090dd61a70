// Host search and group paths over the vault's records: the hosts page, the
// forwards page and the new-tab page search and list the same way.
import type { Group, HostView, VaultSnapshot } from '../api';
import { hostAddress } from './hosts';

// The text a query's words are looked for in: the label, the address, the
// address line, the OS name and every tag, lower-cased. A list searched on
// every keystroke keeps it per host rather than building it again.
export const hostSearchText = (host: HostView, addressLine: string) =>
  [host.label, host.address, addressLine, host.os?.name ?? '', ...host.tags].join('\n').toLowerCase();

export const queryWords = (query: string) =>
  query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '');

// Every word occurs in the text; no words match every host.
export const searchTextMatches = (text: string, words: string[]) => words.every((w) => text.includes(w));

export const hostMatchesQuery = (host: HostView, addressLine: string, query: string): boolean =>
  searchTextMatches(hostSearchText(host, addressLine), queryWords(query));

// The same search with the address line worked out from the snapshot.
export const hostMatches = (host: HostView, query: string, snapshot: Pick<VaultSnapshot, 'identities'>) =>
  hostMatchesQuery(host, hostAddress(host, snapshot), query);

// Every group with its path from the top ("Prod / Web"), sorted by path; a
// parent that is missing or a cycle ends the path.
export function groupPaths(groups: Group[]): { id: string; path: string }[] {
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
