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

let started = false;
let lastTick = 0;

// Window listeners and the ticker start once, at the first terminal tab.
export function startNetworkWatcher(): void {
  if (started || typeof window === 'undefined') return;
  started = true;
  window.addEventListener('online', () => notifyNetwork('online'));
  window.addEventListener('offline', () => notifyNetwork('offline'));
  lastTick = Date.now();
  setInterval(wakeTick, WAKE_TICK_MS);
}

export function wakeTick(now = Date.now()): void {
  const gap = now - lastTick;
  lastTick = now;
  if (gap > WAKE_GAP_MS) notifyNetwork('wake');
}
