const MAX_OFFERS = 6;

function isSubsequence(query: string, text: string): boolean {
  let at = 0;
  for (const ch of text) {
    if (ch === query[at]) at += 1;
    if (at === query.length) return true;
  }
  return false;
}

// Known tags that fit the typed text: prefix matches, then inner matches, then
// (from three characters on) the letters in order.
export function tagOffers(typed: string, known: string[], tags: string[]): string[] {
  const query = typed.trim().toLowerCase();
  if (query === '') return [];
  const chosen = new Set(tags.map((tag) => tag.toLowerCase()));
  const scored: { tag: string; score: number }[] = [];
  for (const tag of new Set(known)) {
    const lower = tag.toLowerCase();
    if (chosen.has(lower) || lower === query) continue;
    let score: number;
    if (lower.startsWith(query)) score = 0;
    else if (lower.includes(query)) score = 1;
    else if (query.length >= 3 && isSubsequence(query, lower)) score = 2;
    else continue;
    scored.push({ tag, score });
  }
  scored.sort((a, b) => a.score - b.score || a.tag.localeCompare(b.tag));
  return scored.slice(0, MAX_OFFERS).map((s) => s.tag);
}

// The tag that `text` adds to `tags`, in the spelling of a known tag when one
// matches; none when it is empty or already chosen.
export function tagToAdd(text: string, known: string[], tags: string[]): string | undefined {
  let tag = text.trim();
  if (tag.endsWith(',')) tag = tag.slice(0, -1).trim();
  if (tag === '') return undefined;
  const lower = tag.toLowerCase();
  if (tags.some((t) => t.toLowerCase() === lower)) return undefined;
  return known.find((k) => k.toLowerCase() === lower) ?? tag;
}
