// Waits for what is already under way: the fake back end's answers, the
// promise chains behind them and the renders they bring.
import { act } from 'react';
import { vi } from 'vitest';

// React's act ends on a task of the real event loop (node's own setImmediate,
// which fake timers leave alone) and goes on until React has nothing left to
// render; every microtask queued before that task has run, however long the chain.
export async function settle(): Promise<void> {
  await act(async () => {});
}

// Under fake timers: moves the clock on by `ms` (by none, unless given) so the
// timers due by then run, then settles what they set going.
export async function settleTimers(ms = 0): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await settle();
}
