import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../terminal/tab_ops', async () => {
  const { useUi } = await import('../stores/ui');
  return {
    tabOps: {
      openHostTab: vi.fn(),
      openLocalTab: vi.fn(),
      reconnect: vi.fn(),
      closeTab: vi.fn((id: string) => useUi.getState().removeTab(id)),
      renameTab: vi.fn((id: string, title: string) => useUi.getState().patchTab(id, { title })),
    },
  };
});

import { fakeBackEnd } from '../test/fake_transport';
import { LOCAL_HOST_ID } from '../stores/hosts';
import { useSettings } from '../stores/settings';
import { newTabState, useUi, type TabState } from '../stores/ui';
import { useVault } from '../stores/vault';
import { $, $$, key, mouse, render, typeText } from '../test/render';
import { reorderStep } from './reorder';
import { tabMenuEntries } from './tab_menu';
import { tabOps } from '../terminal';
import { TabBar } from './TabBar';

const ui = () => useUi.getState();
const ids = () => ui().tabs.map((t) => t.id);
const group = { id: 'g', title: 'deploy' };

// Layout words: "A" an ungrouped host tab, "g:B" a member of run group g,
// "L:C" a local tab, "x:D" a closed host tab.
function setTabs(layout: string, fields: Record<string, Partial<TabState>> = {}): void {
  const tabs = layout.split(' ').map((word) => {
    const [mark, id] = word.includes(':') ? word.split(':') : ['', word];
    const base = newTabState(mark === 'L' ? LOCAL_HOST_ID : `host-${id}`, id, mark === 'L', mark === 'g' ? group : null);
    return { ...base, id, status: mark === 'x' ? 'closed' : 'connected', ...fields[id] } as TabState;
  });
  useUi.setState({ tabs, active: tabs[0].id });
}

beforeEach(() => {
  useUi.setState(useUi.getInitialState(), true);
  useSettings.getState().set({ locale: 'en' });
  fakeBackEnd({ 'plugin:window|is_maximized': false }, { otherwise: null });
});
afterEach(() => {
  // A press a test left held would still be listening for moves.
  window.dispatchEvent(new MouseEvent('mouseup'));
  vi.clearAllMocks();
  vi.restoreAllMocks();
});

describe('the tab menu', () => {
  const t = (k: string) => k;
  const menu = (id: string) =>
    tabMenuEntries(
      ui().tabs.find((x) => x.id === id)!,
      ui().tabs,
      t,
      () => {},
    );

  it.each([
    ['A B', 'A', 'duplicate rename edit_host close close_others close_right'],
    ['A B', 'B', 'duplicate rename edit_host close close_others'],
    ['A', 'A', 'duplicate rename edit_host close'],
    ['x:A B', 'A', 'duplicate rename reconnect edit_host close close_others close_right'],
    ['L:A B', 'A', 'duplicate rename close close_others close_right'],
    ['A g:B g:C', 'A', 'duplicate rename edit_host close'], // group members never count
  ])('%s, menu of %s: %s', (layout, id, expected) => {
    setTabs(layout);
    expect(
      menu(id)
        .map((e) => e.id)
        .join(' '),
    ).toBe(expected);
  });

  it('"close other" and "to the right" leave run-group members alone', () => {
    setTabs('A g:B C g:D E');
    menu('C')
      .find((e) => e.id === 'close_right')!
      .onSelect();
    expect(ids()).toEqual(['A', 'B', 'C', 'D']);
    menu('C')
      .find((e) => e.id === 'close_others')!
      .onSelect();
    expect(ids()).toEqual(['B', 'C', 'D']);
  });

  it('duplicate opens a local tab for a local one and a host tab otherwise; edit opens the host panel', () => {
    setTabs('L:A B');
    menu('A')
      .find((e) => e.id === 'duplicate')!
      .onSelect();
    menu('B')
      .find((e) => e.id === 'duplicate')!
      .onSelect();
    expect(tabOps.openLocalTab).toHaveBeenCalledTimes(1);
    expect(tabOps.openHostTab).toHaveBeenCalledWith('host-B');
    menu('B')
      .find((e) => e.id === 'edit_host')!
      .onSelect();
    expect(ui()).toMatchObject({ active: 'home', view: 'hosts', hostPanel: { mode: 'edit', hostId: 'host-B', tabId: 'B' } });
  });
});

describe('reorderStep', () => {
  const strip = (centres: Record<string, number>) => Object.entries(centres).map(([id, centre]) => ({ id, centre }));
  it.each([
    [{ A: 50, B: 150, C: 250 }, 'A', 260, { to: 'C', after: true }],
    [{ A: 50, B: 150, C: 250 }, 'A', 160, { to: 'B', after: true }],
    [{ A: 50, B: 150, C: 250 }, 'A', 120, null], // still right after nothing: first already
    [{ A: 50, B: 150, C: 250 }, 'C', 40, { to: 'A', after: false }],
    [{ A: 50, B: 150, C: 250 }, 'C', 200, null], // already right after B
    [{ A: 50 }, 'A', 400, null],
  ])('%o: %s with its centre at %i', (centres, dragged, centre, expected) => {
    expect(reorderStep(strip(centres), dragged, centre)).toEqual(expected);
  });
});

// happy-dom lays nothing out: each [data-tab] item is 100 px wide, placed by its
// order in the strip and shifted by its own transform; the strip spans 0–450.
function fakeLayout() {
  const original = Element.prototype.getBoundingClientRect;
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const el = this as HTMLElement;
    if (el.classList.contains('tabs')) return new DOMRect(0, 0, 450, 30);
    if (!el.dataset.tab) return original.call(this);
    const items = [...document.querySelectorAll('.tabs [data-tab]')];
    const shift = Number(/translateX\((-?[\d.]+)px\)/.exec(el.style.transform)?.[1] ?? 0);
    return new DOMRect(items.indexOf(el) * 100 + shift, 0, 100, 30);
  });
}
const item = (id: string) => $(`.tabs [data-tab="${id}"]`);
const move = (x: number) => mouse(window as unknown as Element, 'mousemove', { clientX: x, clientY: 10 });

describe('the tab bar', () => {
  it('with no tabs shows the home tab and the plus button only, and no tools', async () => {
    await render(<TabBar />);
    expect($$('.tabs [role="tab"]').map((e) => e.textContent)).toEqual(['Home']);
    expect($('.tab-add')).not.toBeNull();
    expect($('[data-testid="tab-tools"]')).toBeNull();
    mouse($('.tab-add'), 'click');
    expect(ui()).toMatchObject({ newTab: true, active: 'new' });
  });

  it('a run group reads done/count, turns "all" when every member is done, and closes all members', async () => {
    setTabs('A g:B g:C g:D', { B: { runState: 'done' }, C: { runState: 'done' } });
    await render(<TabBar />);
    const count = () => $('.tab.group .tab-count');
    expect(count().textContent).toBe('2/3');
    expect(count().classList.contains('all')).toBe(false);
    act(() => ui().patchTab('D', { runState: 'done' }));
    expect(count().textContent).toBe('3/3');
    expect(count().classList.contains('all')).toBe(true);
    mouse($('.tab.group .tab-close'), 'click');
    expect(vi.mocked(tabOps.closeTab).mock.calls.map((c) => c[0])).toEqual(['B', 'C', 'D']);
    expect(ids()).toEqual(['A']);
  });

  it('pressing a group item returns to its last active member', async () => {
    setTabs('A g:B g:C');
    act(() => ui().activate('C'));
    act(() => ui().activate('A'));
    await render(<TabBar />);
    mouse($('.tab.group'), 'mousedown');
    expect(ui().active).toBe('C');
    expect($('.tab.group').getAttribute('aria-selected')).toBe('true');
  });

  it('middle clicks: a tab closes, a group item does nothing, the new-tab item closes the page', async () => {
    setTabs('A g:B');
    act(() => ui().openNewTab());
    await render(<TabBar />);
    mouse($('.tab.group'), 'auxclick', { button: 1 });
    expect(ids()).toEqual(['A', 'B']);
    mouse(item('A'), 'auxclick', { button: 1 });
    expect(ids()).toEqual(['B']);
    mouse($('[data-testid="tab-new"]'), 'auxclick', { button: 1 });
    expect(ui().newTab).toBe(false);
  });

  it('any button on the home tab activates it; the close button neither activates nor drags', async () => {
    setTabs('A B');
    await render(<TabBar />);
    mouse($('[data-testid="tab-home"]'), 'mousedown', { button: 2 });
    expect(ui().active).toBe('home');
    mouse(item('B').querySelector('.tab-close')!, 'mousedown');
    expect(ui().active).toBe('home');
  });

  it('a local tab shows neither the files tool nor the share button; the tools toggle their panels', async () => {
    setTabs('L:A B');
    await render(<TabBar />);
    const titles = () => $$('[data-testid="tab-tools"] button').map((b) => b.title);
    expect(titles()).toEqual(['Find in output', 'Snippets']);
    act(() => ui().activate('B'));
    expect(titles()).toEqual(['Find in output', 'Files', 'Snippets', 'Shared session']);
    mouse($('[data-testid="tab-tools"] button[title="Snippets"]'), 'click');
    expect(ui().tabs[1].side).toBe('snippets');
    mouse($('[data-testid="tab-tools"] button[title="Snippets"]'), 'click');
    expect(ui().tabs[1].side).toBeNull();
  });

  it('a host tab whose host is saved carries the forwards button; a local tab does not', async () => {
    const snapshot = useVault.getState().snapshot;
    const host = { id: 'host-B', label: 'B', address: 'b.example', port: 22, group_id: null, tags: [], forwards: [] };
    useVault.setState({ loaded: true, snapshot: { ...snapshot, hosts: [host as never] } });
    setTabs('L:A B');
    await render(<TabBar />);
    const titles = () => $$('[data-testid="tab-tools"] button').map((b) => b.title);
    expect(titles()).not.toContain('Port forwarding');
    act(() => ui().activate('B'));
    expect(titles()).toEqual(['Find in output', 'Files', 'Snippets', 'Port forwarding', 'Shared session']);
    mouse($('[data-testid="tab-tools"] button[title="Port forwarding"]'), 'click');
    expect($('.fwd-pop')?.textContent).toContain('Add a rule');
    act(() => useVault.setState({ snapshot }));
  });

  it('dragging reorders by units, stays inside the strip and keeps the order on Escape', async () => {
    fakeLayout();
    setTabs('A g:B g:C D');
    await render(<TabBar />);
    mouse(item('A'), 'mousedown', { clientX: 50, clientY: 10 });
    move(53); // under the 5 px threshold: no drag yet
    expect(item('A').classList.contains('dragging')).toBe(false);
    move(260);
    expect(item('A').classList.contains('dragging')).toBe(true);
    // A's centre passed the group item's (150) and D's (250): after D.
    expect(ids()).toEqual(['B', 'C', 'D', 'A']);
    move(5000);
    const box = item('A').getBoundingClientRect();
    expect(box.right).toBeLessThanOrEqual(450);
    key(document.body, 'Escape');
    expect(ids()).toEqual(['B', 'C', 'D', 'A']);
    expect(item('A').classList.contains('dragging')).toBe(false);
    expect(item('A').style.transform).toBe('');
  });

  it('a press that moves under 5 px activates without reordering', async () => {
    fakeLayout();
    setTabs('A B');
    await render(<TabBar />);
    mouse(item('B'), 'mousedown', { clientX: 150, clientY: 10 });
    move(146);
    mouse(window as unknown as Element, 'mouseup', { clientX: 146, clientY: 10 });
    expect(ui().active).toBe('B');
    expect(ids()).toEqual(['A', 'B']);
  });

  it('renames through the menu: a blank name keeps the old title, a new one is trimmed', async () => {
    setTabs('A');
    await render(<TabBar />);
    const rename = async () => {
      mouse(item('A'), 'contextmenu', { clientX: 10, clientY: 10 });
      mouse(
        $$('.menu button').find((b) => b.textContent === 'Rename…')!,
        'click',
      );
    };
    await rename();
    const input = $<HTMLInputElement>('.modal input');
    expect(input.value).toBe('A');
    const type = (text: string) => typeText(input, text);
    const submit = () => $<HTMLButtonElement>('.modal button[type="submit"]');
    type('   ');
    expect(submit().disabled).toBe(true);
    act(() => $('.modal').dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })));
    expect(tabOps.renameTab).not.toHaveBeenCalled();
    type('  prod db  ');
    mouse(submit(), 'click');
    expect(tabOps.renameTab).toHaveBeenCalledWith('A', 'prod db');
    expect($('.modal')).toBeNull();
    expect(item('A').title).toBe('prod db');
  });
});

describe('a tab title', () => {
  it.each([
    ['👩‍💻 dev box', '👩‍💻 dev box'],
    ['invoice\u202Etxt', 'invoice\\u202Etxt'],
  ])('%j is drawn as %j', async (title, shown) => {
    setTabs('A', { A: { title } });
    await render(<TabBar />);
    const tab = item('A');
    expect([tab.querySelector('.tab-title')!.textContent, tab.title]).toEqual([shown, shown]);
    expect(ui().tabs[0].title).toBe(title);
  });
});
