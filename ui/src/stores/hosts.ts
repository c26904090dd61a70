import type { HostView, VaultSnapshot } from '../api';

// The nil UUID: the host id of local-terminal tabs and of the commands typed in them.
export const LOCAL_HOST_ID = '00000000-0000-0000-0000-000000000000';

export const isLocalTab = (tab: { hostId: string }) => tab.hostId === LOCAL_HOST_ID;

export const hostTitle = (host: Pick<HostView, 'label' | 'address'>) => (host.label !== '' ? host.label : host.address);

export function sortHosts(a: HostView, b: HostView): number {
  if (a.pinned !== b.pinned) return a.pinned ? -1 : 1;
  return hostTitle(a).localeCompare(hostTitle(b));
}

export function hostAddress(host: HostView, snapshot: Pick<VaultSnapshot, 'identities'>): string {
  const auth = host.auth;
  const user =
    auth.kind === 'inline'
      ? auth.username
      : (snapshot.identities.find((identity) => identity.id === auth.identity_id)?.username ?? '');
  const at = host.port === 22 ? host.address : `${host.address}:${host.port}`;
  return user ? `${user}@${at}` : at;
}

export type HostPanel = { mode: 'new'; groupId: string | null } | { mode: 'edit'; hostId: string; tabId?: string };

export const hostPanelKey = (panel: HostPanel) => (panel.mode === 'edit' ? `edit:${panel.hostId}` : 'new');
