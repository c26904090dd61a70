// The network watcher: online/offline from the web view, and "wake" when the
// clock jumps (the machine slept) between two ticks of a 5 s ticker.
import { create } from 'zustand';

export type NetworkEvent = 'online' | 'offline' | 'wake';

export const WAKE_TICK_MS = 5000;
export const WAKE_GAP_MS = 20000;

interface NetworkState {
  online: boolean;
}

export const useNetwork = create<NetworkState>()(() => ({
  online: typeof navigator === 'undefined' ? true : navigator.onLine !== false,
}));

const listeners = new Set<(event: NetworkEvent) => void>();

export function subscribeNetwork(listener: (event: NetworkEvent) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function notifyNetwork(event: NetworkEvent): void {
  if (event === 'online') useNetwork.setState({ online: true });
  if (event === 'offline') useNetwork.setState({ online: false });
  for (const listener of [...listeners]) listener(event);
}

let stop: (() => void) | null = null;
let lastTick = 0;

// Window listeners and the ticker start once, when the tab registry loads.
export function startNetworkWatcher(): void {
  if (stop || typeof window === 'undefined') return;
  const online = () => notifyNetwork('online');
  const offline = () => notifyNetwork('offline');
  window.addEventListener('online', online);
  window.addEventListener('offline', offline);
  lastTick = Date.now();
  const ticker = setInterval(wakeTick, WAKE_TICK_MS);
  stop = () => {
    window.removeEventListener('online', online);
    window.removeEventListener('offline', offline);
    clearInterval(ticker);
    stop = null;
  };
}

// Tests that move a fake clock by minutes stop the real ticker, which would
// read the jump as the machine waking.
export function stopNetworkWatcherForTests(): void {
  stop?.();
}

function wakeTick(now = Date.now()): void {
  const gap = now - lastTick;
  lastTick = now;
  if (gap > WAKE_GAP_MS) notifyNetwork('wake');
}
