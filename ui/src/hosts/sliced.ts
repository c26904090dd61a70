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

export const REACH_FIRST = 60;
export const REACH_STEP = 60;

// How far down a long list to draw at all: a first screenful, and a slice more
// each time the end of what is drawn comes within a screen of the view. Cards
// drawn ahead of the user are not free: the next keystroke has to take every
// one of them away again, and with thousands that cost more than a frame.
// Returns the reach and the ref for an element placed after the drawn cards.
export function useReach(key: string, first = REACH_FIRST, step = REACH_STEP): [number, (end: Element | null) => void] {
  const [state, setState] = useState({ key, reach: first });
  const [end, setEnd] = useState<Element | null>(null);
  let reach = state.reach;
  if (state.key !== key) {
    reach = first;
    setState({ key, reach });
  }
  useEffect(() => {
    if (!end) return;
    // A new observer reports at once whether the end is in reach: after a
    // slice that left it there, the next slice follows.
    const watch = new IntersectionObserver(
      (seen) => {
        if (seen.some((s) => s.isIntersecting))
          setState((s) => (s.key === key && s.reach === reach ? { key, reach: reach + step } : s));
      },
      { root: end.closest('.scroll'), rootMargin: '0px 0px 100% 0px' },
    );
    watch.observe(end);
    return () => watch.disconnect();
  }, [end, key, reach, step]);
  return [reach, setEnd];
}
