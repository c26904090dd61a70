// What the import dialog and the Tailscale chip decide, apart from the views.
import { create } from 'zustand';
import { api, type HostView, type FoundHost, type ScannedHost, type TailscalePeer } from '../api';

// The hosts not saved yet: the rows ticked when a source is chosen.
export const freshIndexes = (hosts: Pick<ScannedHost, 'exists'>[]) =>
  new Set(hosts.flatMap((host, i) => (host.exists ? [] : [i])));

// Select-all: with every host ticked (and at least one) clears, else ticks all.
export function toggleAll(selected: ReadonlySet<number>, count: number): Set<number> {
  if (count > 0 && selected.size === count) return new Set();
  return new Set(Array.from({ length: count }, (_, i) => i));
}

export interface FoundGroup {
  folder: string;
  rows: { host: ScannedHost; index: number }[];
}

// Groups by folder text, ordered by their first host, hosts in source order.
export function groupFound(hosts: ScannedHost[]): FoundGroup[] {
  const groups = new Map<string, FoundGroup>();
  hosts.forEach((host, index) => {
    const folder = host.folder.join(' / ');
    let group = groups.get(folder);
    if (!group) {
      group = { folder, rows: [] };
      groups.set(folder, group);
    }
    group.rows.push({ host, index });
  });
  return [...groups.values()];
}

// The second line of a row: user@, the address, :port unless 22.
export const foundAddress = (host: Pick<FoundHost, 'username' | 'address' | 'port'>) =>
  `${host.username !== '' ? `${host.username}@` : ''}${host.address}${host.port === 22 ? '' : `:${host.port}`}`;

// What import_apply takes: the nine fields, the scan's extras left out.
export function toFoundHost(host: ScannedHost): FoundHost {
  const { label, address, port, username, folder, key_file, password, tags, forwards } = host;
  return { label, address, port, username, folder, key_file, password, tags, forwards };
}

export const selectedHosts = (hosts: ScannedHost[], selected: ReadonlySet<number>): FoundHost[] =>
  hosts.filter((_, i) => selected.has(i)).map(toFoundHost);

// The tailnet range 100.64.0.0/10; the last two parts are not looked at.
export function isTailnetAddress(address: string): boolean {
  const parts = address.split('.');
  if (parts.length !== 4 || !/^\d+$/.test(parts[0]!) || !/^\d+$/.test(parts[1]!)) return false;
  const second = Number(parts[1]);
  return Number(parts[0]) === 100 && second >= 64 && second <= 127;
}

// Tailscale's MagicDNS names end with this.
export const MAGIC_DNS_SUFFIX = '.ts.net';

export function isTailscaleHost(host: Pick<HostView, 'tags' | 'address'>): boolean {
  const address = host.address.toLowerCase();
  return (host.tags ?? []).includes('tailscale') || address.endsWith(MAGIC_DNS_SUFFIX) || isTailnetAddress(address);
}

export function findTailscalePeer(host: Pick<HostView, 'address'>, peers: TailscalePeer[]): TailscalePeer | null {
  const address = host.address.toLowerCase().replace(/\.$/, '');
  return (
    peers.find((peer) => peer.dns === address || peer.ips.includes(address) || (peer.name !== '' && peer.name === address)) ??
    null
  );
}

export const useTailscalePeerStore = create<{ peers: TailscalePeer[] }>(() => ({ peers: [] }));

export const TAILSCALE_POLL_MS = 30_000;

// Polls the peers now and every 30 s while a Tailscale host is saved; the
// returned function stops it. A failed poll keeps the last peers.
export function useTailscalePeers(hosts: Pick<HostView, 'tags' | 'address'>[]): () => void {
  if (!hosts.some(isTailscaleHost)) return () => {};
  let stopped = false;
  const poll = () => {
    api.tailscalePeers().then(
      (peers) => {
        if (!stopped && Array.isArray(peers)) useTailscalePeerStore.setState({ peers });
      },
      () => {},
    );
  };
  poll();
  const timer = setInterval(poll, TAILSCALE_POLL_MS);
  return () => {
    stopped = true;
    clearInterval(timer);
  };
}

export type TailscaleState = 'online' | 'offline' | 'unknown';

export function tailscaleState(peer: TailscalePeer | null): TailscaleState {
  if (!peer) return 'unknown';
  return peer.online ? 'online' : 'offline';
}
