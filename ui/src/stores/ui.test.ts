import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostAddress, sortHosts } from './hosts';
import type { HostView } from '../api';
import { hostRecord, identityRecord } from '../test/records';
import { newTabState, useUi, type TabState } from './ui';

const ui = () => useUi.getState();

function tab(id: string, group?: string): TabState {
  return { ...newTabState('h', id, false, group ? { id: group, title: group } : null), id };
}

// Tabs from a compact form: "A B g1:C g1:D" is A, B, then C and D in run group g1.
function setTabs(layout: string, extra: Partial<ReturnType<typeof ui>> = {}) {
  const tabs = layout.split(' ').map((t) => (t.includes(':') ? tab(t.split(':')[1], t.split(':')[0]) : tab(t)));
  useUi.setState({ tabs, ...extra });
}
const ids = () =>
  ui()
    .tabs.map((t) => t.id)
    .join(' ');

beforeEach(() => useUi.setState(useUi.getInitialState(), true));

describe('removeTab', () => {
  it.each([
    ['A B C', 'B', 'B', false, 'C'],
    ['A C', 'C', 'C', false, 'A'],
    ['A', 'A', 'A', true, 'new'],
    ['A', 'A', 'A', false, 'home'],
    ['g1:A B g1:C', 'A', 'A', false, 'C'], // another of the group, not a neighbour
    ['A B C', 'A', 'B', false, 'A'], // an inactive tab: active stays
    ['A B', 'home', 'B', false, 'home'],
  ])('tabs %s, active %s, removing %s (new-tab page %s) activates %s', (layout, active, removed, newTab, expected) => {
    setTabs(layout, { active, newTab });
    ui().removeTab(removed);
    expect(ui().active).toBe(expected);
    expect(ui().tabs.some((t) => t.id === removed)).toBe(false);
  });

  it('an unknown id changes nothing', () => {
    setTabs('A B', { active: 'A' });
    const before = ui();
    ui().removeTab('Z');
    ui().patchTab('Z', { title: 'x' });
    expect(ui()).toBe(before);
  });
});

describe('moveTab', () => {
  it.each([
    ['A B C', 'A', 'C', true, 'B C A'],
    ['A B C', 'C', 'A', false, 'C A B'],
    ['A g:B g:C D', 'A', 'B', true, 'g:B g:C A D'], // after a group: behind its last tab
    ['A g:B g:C D', 'C', 'D', true, 'A D g:B g:C'], // a group moves as one block
    ['A g:B C g:D', 'D', 'A', false, 'g:B g:D A C'], // blocks take their first tab's place
    ['A g:B g:C', 'B', 'C', true, 'A g:B g:C'], // within one group: nothing
    ['A B', 'A', 'Z', true, 'A B'],
  ])('%s: %s onto %s (after %s) gives %s', (layout, from, to, after, expected) => {
    setTabs(layout);
    ui().moveTab(from, to, after);
    expect(ids()).toBe(expected.replace(/g:/g, ''));
  });
});

describe('cycle', () => {
  const guest = (id: string) => ({ id }) as never;
  it.each([
    ['home', -1, false, 0, 'B'],
    ['home', -1, false, 2, 'G2'],
    ['home', 1, false, 2, 'A'],
    ['B', 1, false, 2, 'G1'],
    ['G2', 1, true, 2, 'new'],
    ['G2', 1, false, 2, 'home'],
    ['new', 1, true, 2, 'home'],
    ['gone', 1, false, 2, 'home'], // not in the ring: counts as position -1
  ])('from %s by %i (new-tab page %s, %i guests) goes to %s', (active, step, newTab, guests, expected) => {
    setTabs('A B', { active, newTab, guests: ['G1', 'G2'].slice(0, guests).map(guest) });
    ui().cycle(step as 1 | -1);
    expect(ui().active).toBe(expected);
  });

  it('activating a run-group tab records it as the group focus', () => {
    setTabs('g:A g:B C');
    ui().activate('B');
    ui().activate('C');
    expect(ui().groupFocus).toEqual({ g: 'B' });
  });
});

describe('new-tab page, guests, host panel', () => {
  it('closing the new-tab page activates the last tab, or home', () => {
    setTabs('A B');
    ui().openNewTab();
    ui().closeNewTab();
    expect(ui()).toMatchObject({ active: 'B', newTab: false });
    useUi.setState({ tabs: [] });
    ui().openNewTab();
    ui().closeNewTab();
    expect(ui().active).toBe('home');
  });

  it('removing the active guest activates the last guest, else the last tab, else home', () => {
    setTabs('A');
    ui().addGuest({ id: 'G1' } as never);
    ui().addGuest({ id: 'G2' } as never);
    ui().removeGuest('G2');
    expect(ui().active).toBe('G1');
    ui().removeGuest('G1');
    expect(ui().active).toBe('A');
  });
});

describe('toasts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  const texts = () => ui().toasts.map((t) => t.text);

  it('an error stays 7 s, others 2.6 s; two errors 1 s apart leave 1 s apart', () => {
    ui().toast('error', 'e1', 'why');
    vi.advanceTimersByTime(1000);
    ui().toast('error', 'e2');
    ui().toast('success', 's');
    ui().toast('info', 'i');
    expect(ui().toasts[0]).toMatchObject({ kind: 'error', text: 'e1', detail: 'why' });
    expect(ui().toasts[1]).not.toHaveProperty('detail');
    vi.advanceTimersByTime(2599);
    expect(texts()).toEqual(['e1', 'e2', 's', 'i']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(['e1', 'e2']);
    vi.advanceTimersByTime(6000 - 2600 - 1);
    expect(texts()).toEqual(['e1', 'e2']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(['e2']);
    vi.advanceTimersByTime(1000);
    expect(texts()).toEqual([]);
  });

  it('numbers toasts from a counter, and a dismissed toast stays gone', () => {
    ui().toast('info', 'a');
    ui().toast('info', 'b');
    const [a, b] = ui().toasts;
    expect(b.id).toBe(a.id + 1);
    ui().dismissToast(a.id);
    ui().dismissToast(a.id);
    vi.advanceTimersByTime(3000);
    expect(ui().toasts).toEqual([]);
  });
});

describe('host helpers', () => {
  const host = hostRecord;
  const snapshot = { identities: [identityRecord({ id: 'i1', label: 'ops', username: 'deploy' })] };

  it.each([
    [{}, 'root@example.org'],
    [{ port: 2222 }, 'root@example.org:2222'],
    [{ auth: { kind: 'inline', username: '', has_password: false, key_id: null } }, 'example.org'],
    [{ auth: { kind: 'identity', identity_id: 'i1' } }, 'deploy@example.org'],
    [{ auth: { kind: 'identity', identity_id: 'gone' }, port: 2200 }, 'example.org:2200'],
  ] as [Partial<HostView>, string][])('hostAddress %j', (fields, expected) => {
    expect(hostAddress(host(fields), snapshot)).toBe(expected);
  });

  it('sortHosts puts pinned hosts first, then orders by title', () => {
    const hosts = [
      host({ id: '1', label: 'alpha' }),
      host({ id: '2', label: 'zeta', pinned: true }),
      host({ id: '3', address: 'beta' }),
    ];
    expect(hosts.sort(sortHosts).map((h) => h.id)).toEqual(['2', '1', '3']);
  });
});
