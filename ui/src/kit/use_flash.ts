import { useCallback, useEffect, useState } from 'react';

// A mark that goes off by itself `ms` after it was set ("Copied").
export function useFlash(ms: number): [boolean, () => void] {
  const [on, setOn] = useState(false);
  useEffect(() => {
    if (!on) return;
    const timer = setTimeout(() => setOn(false), ms);
    return () => clearTimeout(timer);
  }, [on, ms]);
  return [on, useCallback(() => setOn(true), [])];
}
