// Background update checks: shortly after start, every hour, and on window
// focus once an hour has passed since the last one.
import { useUpdates } from './store';

export const FIRST_CHECK_DELAY_MS = 1_000;
export const CHECK_PERIOD_MS = 3_600_000;
export const FOCUS_CHECK_GAP_MS = 3_600_000;

let started = false;

// The timers and the focus listener live as long as the page; the returned
// function stops them (tests only).
export function startUpdateChecks(target: Window = window): () => void {
  if (started) return () => {};
  started = true;
  let last = Date.now();
  const run = () => {
    last = Date.now();
    void useUpdates.getState().check(true);
  };
  const first = setTimeout(run, FIRST_CHECK_DELAY_MS);
  const period = setInterval(run, CHECK_PERIOD_MS);
  const onFocus = () => {
    if (Date.now() - last >= FOCUS_CHECK_GAP_MS) run();
  };
  target.addEventListener('focus', onFocus);
  return () => {
    clearTimeout(first);
    clearInterval(period);
    target.removeEventListener('focus', onFocus);
    started = false;
  };
}

// A check the user asked for (menu, settings button): a find opens the
// dialog; a failure and, when asked, "nothing new" are the caller's to show.
export async function checkForUpdates(onError: (error: unknown) => void, onNone?: () => void): Promise<void> {
  const found = await useUpdates.getState().check(false);
  const { error } = useUpdates.getState();
  if (found) useUpdates.getState().setDialog(true);
  else if (error) onError(error);
  else onNone?.();
}
