import { useEffect, useRef } from 'react';

interface BackEntry {
  order: number;
  close(): void;
}

// Closable surfaces in the order they opened; a platform back action closes the last.
export const backStack: BackEntry[] = [];

// Effects run children first, so a dialog opened inside another in the same
// render would land below it; the order is taken in render order instead.
let opened = 0;

export function useBackClose(close: () => void, enabled = true): void {
  const latest = useRef(close);
  latest.current = close;
  const order = useRef<number | null>(null);
  if (!enabled) order.current = null;
  else if (order.current === null) order.current = ++opened;

  useEffect(() => {
    if (!enabled) return;
    const entry: BackEntry = { order: order.current ?? ++opened, close: () => latest.current() };
    const at = backStack.findIndex((e) => e.order > entry.order);
    if (at < 0) backStack.push(entry);
    else backStack.splice(at, 0, entry);
    return () => {
      const index = backStack.lastIndexOf(entry);
      if (index >= 0) backStack.splice(index, 1);
    };
  }, [enabled]);
}

// The entry itself goes when its surface unmounts.
export function goBack(): boolean {
  const last = backStack.at(-1);
  if (!last) return false;
  last.close();
  return true;
}

export function publishGoBack(target: Window = window): void {
  (target as unknown as { __kelvoBack: () => boolean }).__kelvoBack = goBack;
}
