import { afterEach, describe, expect, it, vi } from 'vitest';
import { api, type ScannedHost, type TailscalePeer } from '../api';
import {
  findTailscalePeer,
  foundAddress,
  freshIndexes,
  groupFound,
  isTailnetAddress,
  isTailscaleHost,
  selectedHosts,
  tailscaleState,
  toggleAll,
  useTailscalePeers,
  useTailscalePeerStore,
} from './import_logic';

const scanned = (label: string, folder: string[], exists = false, extra: Partial<ScannedHost> = {}): ScannedHost => ({
  label,
  address: `${label}.example`,
  port: 22,
  username: 'root',
  folder,
  key_file: null,
  password: null,
  tags: [],
  forwards: [],
  exists,
  key_name: null,
  key_found: false,
  ...extra,
});

describe('the chosen source', () => {
  const hosts = [
    scanned('a', ['Prod', 'Web']),
    scanned('b', [], true),
    scanned('c', ['Prod', 'Web'], true),
    scanned('d', ['Lab']),
    scanned('e', []),
  ];

  it('ticks the hosts not saved yet', () => {
    expect([...freshIndexes(hosts)]).toEqual([0, 3, 4]);
  });

  it('groups by folder in the order of each folder’s first host, hosts in source order', () => {
    expect(groupFound(hosts).map((g) => [g.folder, g.rows.map((r) => r.index)])).toEqual([
      ['Prod / Web', [0, 2]],
      ['', [1, 4]],
      ['Lab', [3]],
    ]);
  });

  it('select-all ticks every host, the saved ones too, and clears once all are ticked', () => {
    expect([...toggleAll(new Set([0, 3]), 5)]).toEqual([0, 1, 2, 3, 4]);
    expect([...toggleAll(new Set([0, 1, 2, 3, 4]), 5)]).toEqual([]);
    expect([...toggleAll(new Set(), 0)]).toEqual([]);
  });

  it('sends the nine fields of the ticked hosts in source order', () => {
    const sent = selectedHosts(
      [
        ...hosts.slice(0, 3),
        scanned('k', [], false, { key_file: '/home/u/.ssh/id', key_name: 'id', key_found: true, port: 2222 }),
      ],
      new Set([3, 0]),
    );
    expect(sent.map((h) => h.label)).toEqual(['a', 'k']);
    expect(Object.keys(sent[1]!)).toEqual([
      'label',
      'address',
      'port',
      'username',
      'folder',
      'key_file',
      'password',
      'tags',
      'forwards',
    ]);
    expect(sent[1]!.key_file).toBe('/home/u/.ssh/id');
  });

  it.each([
    [{ username: 'root', address: 'h', port: 22 }, 'root@h'],
    [{ username: '', address: 'h', port: 22 }, 'h'],
    [{ username: 'u', address: 'h', port: 2200 }, 'u@h:2200'],
  ])('row address %j → %s', (host, text) => {
    expect(foundAddress(host)).toBe(text);
  });
});

describe('Tailscale hosts', () => {
  it.each([
    ['100.64.0.1', true],
    ['100.100.1.2', true],
    ['100.127.255.255', true],
    ['100.63.0.1', false],
    ['100.128.0.1', false],
    ['100.64.0', false],
    ['100.64.0.1.5', false],
    ['10.64.0.1', false],
    ['100.x.0.1', false],
    ['100.64.a.b', true],
  ])('%s in the tailnet range: %s', (address, inRange) => {
    expect(isTailnetAddress(address)).toBe(inRange);
  });

  it.each([
    [{ tags: ['tailscale'], address: 'db.local' }, true],
    [{ tags: [], address: 'Box.Tail1234.TS.NET' }, true],
    [{ tags: [], address: '100.100.1.2' }, true],
    [{ tags: [], address: '100.63.0.1' }, false],
    [{ tags: ['tail'], address: 'ts.net.example' }, false],
  ])('%j is a Tailscale host: %s', (host, yes) => {
    expect(isTailscaleHost(host)).toBe(yes);
  });

  const peers: TailscalePeer[] = [
    { dns: 'box.tail1.ts.net', name: 'box', ips: ['100.101.1.1', 'fd7a::1'], online: true, ssh: true },
    { dns: 'nas.tail1.ts.net', name: '', ips: ['100.101.1.2'], online: false, ssh: false },
  ];
  it.each([
    ['BOX.tail1.ts.net.', 'box.tail1.ts.net'],
    ['100.101.1.2', 'nas.tail1.ts.net'],
    ['box', 'box.tail1.ts.net'],
    ['', null],
    ['other', null],
  ])('%j matches the peer %j', (address, dns) => {
    expect(findTailscalePeer({ address }, peers)?.dns ?? null).toBe(dns);
  });

  it('the chip state', () => {
    expect(tailscaleState(peers[0]!)).toBe('online');
    expect(tailscaleState(peers[1]!)).toBe('offline');
    expect(tailscaleState(null)).toBe('unknown');
  });
});

describe('polling the peers', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    useTailscalePeerStore.setState({ peers: [] });
  });

  it('never asks without a Tailscale host', () => {
    const call = vi.spyOn(api, 'tailscalePeers');
    useTailscalePeers([{ tags: [], address: 'web.example' }])();
    expect(call).not.toHaveBeenCalled();
  });

  it('asks at once and every 30 s, keeps the last peers on a failure, and stops', async () => {
    vi.useFakeTimers();
    const peer: TailscalePeer = { dns: 'a.ts.net', name: 'a', ips: [], online: true, ssh: false };
    const call = vi
      .spyOn(api, 'tailscalePeers')
      .mockResolvedValueOnce([peer])
      .mockRejectedValueOnce({ code: 'io', message: 'x' });
    const stop = useTailscalePeers([{ tags: ['tailscale'], address: 'a' }]);
    expect(call).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(useTailscalePeerStore.getState().peers).toEqual([peer]);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(call).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(call).toHaveBeenCalledTimes(2);
    expect(useTailscalePeerStore.getState().peers).toEqual([peer]);
    stop();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(call).toHaveBeenCalledTimes(2);
  });
});
