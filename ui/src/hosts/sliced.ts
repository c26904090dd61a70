import { useEffect, useState } from 'react';

export const FIRST_SLICE = 120;
export const NEXT_SLICE = 400;

// How many cards of a long list to draw now: a first screenful at once, the
// rest a slice per task, so a search over thousands of hosts shows its first
// cards without waiting for the last. A new `key` (another query or level)
// starts from the first slice again, in the same render.
export function useSliced(total: number, key: string, first = FIRST_SLICE, step = NEXT_SLICE): number {
  const [state, setState] = useState({ key, count: first });
  let count = state.count;
  if (state.key !== key) {
    count = first;
    setState({ key, count });
  }
  useEffect(() => {
    if (count >= total) return;
    const timer = setTimeout(() => setState((s) => (s.key === key ? { key, count: s.count + step } : s)), 0);
    return () => clearTimeout(timer);
  }, [key, count, total, step]);
  return Math.min(count, total);
}
