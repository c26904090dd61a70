// A file the editor saved on the server: the tab's file manager, covered by
// the editor but still holding its listing, shows the new size and time.
type Listener = (path: string) => void;

const listeners = new Map<string, Set<Listener>>();

export function remoteFileSaved(tabId: string, path: string): void {
  for (const listener of listeners.get(tabId) ?? []) listener(path);
}

export function onRemoteFileSaved(tabId: string, listener: Listener): () => void {
  const set = listeners.get(tabId) ?? new Set<Listener>();
  set.add(listener);
  listeners.set(tabId, set);
  return () => {
    set.delete(listener);
    if (set.size === 0) listeners.delete(tabId);
  };
}
