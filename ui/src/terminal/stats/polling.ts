// Samples the load of the hosts a page shows, a few at a time, through an open
// terminal session of the host when there is one.
import { api, toAppError, type HostView } from '../../api';
import { useUi } from '../../stores/ui';
import { useVault } from '../../stores/vault';
import { allSessions } from '../registry';
import { canSignInUnattended, hasData, isDue, PARALLEL, POLL_MS, setHostLoad, SIGN_IN_CODES, useHostLoads } from './stats';

// The first connected tab of the host with a live session.
export function liveSessionOf(hostId: string): number | null {
  const tabs = useUi.getState().tabs;
  for (const session of allSessions()) {
    if (session.hostId !== hostId) continue;
    const tab = tabs.find((t) => t.id === session.tabId);
    if (tab?.status === 'connected' && session.liveSessionId !== null) return session.liveSessionId;
  }
  return null;
}

export async function pollHostLoad(host: HostView): Promise<void> {
  const now = Date.now();
  const live = liveSessionOf(host.id);
  if (!canSignInUnattended(host) && live === null) {
    setHostLoad(host.id, { at: now, problem: 'sign_in', version: host.updated_at as number });
    return;
  }
  try {
    const stats = await (live !== null ? api.sessionStats(live) : api.hostStats(host.id));
    setHostLoad(host.id, hasData(stats) ? { at: Date.now(), stats } : { at: Date.now(), problem: 'silent' });
  } catch (error) {
    const code = toAppError(error).code;
    setHostLoad(
      host.id,
      SIGN_IN_CODES.has(code)
        ? { at: Date.now(), problem: 'sign_in', version: host.updated_at as number }
        : { at: Date.now(), problem: 'offline' },
    );
  }
}

export function useHostLoadPolling(hostIds: string[]): () => void {
  let stopped = false;
  let running = false;
  let skipped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  const pass = async () => {
    if (running || stopped) return;
    if (typeof document !== 'undefined' && document.hidden) {
      skipped = true;
      return;
    }
    running = true;
    const start = Date.now();
    const loads = useHostLoads.getState().loads;
    const queue = useVault.getState().snapshot.hosts.filter((h) => hostIds.includes(h.id) && isDue(h, loads[h.id], start));
    const worker = async () => {
      while (!stopped && queue.length > 0) await pollHostLoad(queue.shift()!);
    };
    await Promise.all(Array.from({ length: PARALLEL }, worker));
    running = false;
    if (!stopped) timer = setTimeout(() => void pass(), POLL_MS);
  };
  const onVisible = () => {
    if (!document.hidden && skipped) {
      skipped = false;
      void pass();
    }
  };
  if (typeof document !== 'undefined') document.addEventListener('visibilitychange', onVisible);
  void pass();
  return () => {
    stopped = true;
    if (timer) clearTimeout(timer);
    if (typeof document !== 'undefined') document.removeEventListener('visibilitychange', onVisible);
  };
}
