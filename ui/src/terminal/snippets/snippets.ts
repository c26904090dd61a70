// Snippet search and grouping, shared by the snippets page and the side panel,
// and the hosts of a group with its sub-groups.
export interface SnippetLike {
  id: string;
  name: string;
  description?: string;
  script?: string;
  package?: string;
}

// Escape in a panel's search: empties the query, or closes the panel when it
// is already empty.
export function escapeClearsOrCloses(query: string, setQuery: (q: string) => void, close: () => void) {
  return (e: { key: string; preventDefault(): void; stopPropagation(): void }) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    if (query !== '') setQuery('');
    else close();
  };
}

export function snippetMatches(snippet: SnippetLike, query: string): boolean {
  const words = query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '');
  if (words.length === 0) return true;
  const text = [snippet.name, snippet.description ?? '', snippet.package ?? '', snippet.script ?? ''].join('\n').toLowerCase();
  return words.every((w) => text.includes(w));
}

export function groupSnippets<S extends SnippetLike>(snippets: S[], locale = 'en'): [string, S[]][] {
  const collator = new Intl.Collator(locale);
  const groups = new Map<string, S[]>();
  for (const s of snippets) {
    const key = s.package ?? '';
    groups.set(key, [...(groups.get(key) ?? []), s]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => (a === '' ? -1 : b === '' ? 1 : collator.compare(a, b)))
    .map(([pkg, list]) => [pkg, [...list].sort((a, b) => collator.compare(a.name, b.name))]);
}

export function groupHosts(
  groupId: string,
  groups: { id: string; parent_id: string | null }[],
  hosts: { id: string; group_id: string | null }[],
): string[] {
  const collected = new Set([groupId]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const g of groups) {
      if (g.parent_id !== null && collected.has(g.parent_id) && !collected.has(g.id)) {
        collected.add(g.id);
        grew = true;
      }
    }
  }
  return hosts.filter((h) => h.group_id !== null && collected.has(h.group_id)).map((h) => h.id);
}
