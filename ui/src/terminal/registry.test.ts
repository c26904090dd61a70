import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { fakeBackEnd } from '../test/fake_transport';
import type { HostView } from '../api';
import { hostRecord } from '../test/records';
import { useUi } from '../stores/ui';
import { emptySnapshot, useVault } from '../stores/vault';
import {
  closeTab,
  openHostTab,
  openLocalTab,
  renameTab,
  resetRegistryForTests,
  sessionOf,
  terminalWidget,
  watchTabTitles,
} from './registry';

const host = (id: string, label: string): HostView =>
  hostRecord({
    id,
    label,
    address: `${label}.example`,
    auth: { kind: 'inline', username: 'u', has_password: false, key_id: null },
  });
const A = 'aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa';
const setHosts = (...hosts: HostView[]) => useVault.setState({ snapshot: { ...emptySnapshot, hosts } });
const titles = () => useUi.getState().tabs.map((t) => t.title);

let stop: () => void;
beforeEach(() => {
  fakeBackEnd({}, { otherwise: null });
  useUi.setState({ tabs: [], active: 'home' });
  setHosts(host(A, 'web'));
  stop = watchTabTitles();
});
afterEach(() => {
  stop();
  resetRegistryForTests();
});

// First in this file: the widget is not fetched before a tab asks for it.
describe('tabs opened before the terminal widget has come', () => {
  it('get their controllers once it comes, and a tab closed meanwhile gets none', async () => {
    const kept = openHostTab(A)!;
    const closed = openHostTab(A)!;
    expect(sessionOf(kept)).toBeUndefined();
    closeTab(closed);
    const drawn = useUi.getState().tabs.find((t) => t.id === kept);
    await terminalWidget.load();
    expect(sessionOf(kept)).toBeDefined();
    expect(sessionOf(closed)).toBeUndefined();
    // Its views draw again, now with the controller.
    expect(useUi.getState().tabs.find((t) => t.id === kept)).not.toBe(drawn);
  });
});

describe('tab registry', () => {
  beforeAll(() => terminalWidget.load());

  it('opens a new tab with a controller of its own each time, and nothing for an unknown host', () => {
    const first = openHostTab(A)!;
    const second = openHostTab(A)!;
    expect(first).not.toBe(second);
    expect(first).toMatch(/^tab-\d+$/);
    expect(Number(second.slice(4))).toBe(Number(first.slice(4)) + 1);
    expect(sessionOf(first)).not.toBe(sessionOf(second));
    expect(openHostTab('bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb')).toBeUndefined();
    expect(useUi.getState().tabs).toHaveLength(2);
    expect(useUi.getState().active).toBe(second);
  });

  it('follows host renames but keeps a name the user gave the tab and the local title', () => {
    const followed = openHostTab(A)!;
    const renamed = openHostTab(A)!;
    openLocalTab();
    renameTab(renamed, 'prod box');
    setHosts(host(A, 'web-2'));
    expect(titles()).toEqual(['web-2', 'prod box', 'Local']);
    // The system probe's vault change right after connect must not undo it either.
    setHosts(host(A, 'web-2'));
    expect(titles()).toEqual(['web-2', 'prod box', 'Local']);
    expect(followed).toBeDefined();
  });

  // The title is data (the rename dialog's field, the agents' tab list): the
  // escape for drawing is the tab bar's business.
  it.each(['👩‍💻 dev box', 'می‌خواهم', 'invoice\u202Etxt'])('titles a tab with the real label %j, renamed or not', (label) => {
    setHosts(host(A, label));
    openHostTab(A);
    setHosts(host(A, `${label} 2`));
    expect(titles()).toEqual([`${label} 2`]);
  });

  it('keeps a tab whose editor has unsaved changes until the editor settles', () => {
    const id = openHostTab(A)!;
    openHostTab(A);
    useUi.getState().patchTab(id, { editor: { path: '/a', name: 'a' }, editorDirty: true });
    closeTab(id);
    const tab = useUi.getState().tabs.find((t) => t.id === id)!;
    expect(tab.editorClosing).toBe('tab');
    expect(useUi.getState().active).toBe(id);
    expect(sessionOf(id)).toBeDefined();
  });

  it('disposes the controller with the tab and activates the run group first', () => {
    const group = { id: 'run-1', title: 'deploy' };
    const a = openHostTab(A, 'x', group)!;
    openHostTab(A);
    const c = openHostTab(A, 'x', group)!;
    closeTab(c);
    expect(sessionOf(c)).toBeUndefined();
    expect(useUi.getState().active).toBe(a);
  });
});
