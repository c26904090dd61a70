import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api';
import { useSettings } from '../stores/settings';
import { newTabState, useUi, type TabState } from '../stores/ui';
import { $, key, render } from '../test/render';
import type { FileEntry } from './entries';

// One controller, as the registry keeps one per tab.
const session = { liveSessionId: 3, focus: () => {}, workingDirectory: async () => '/srv' };
vi.mock('../terminal/registry', () => ({
  sessionOf: () => session,
  closeEditorOfTab: () => {},
  disposeTab: () => {},
}));
const { FileManager } = await import('./FileManager');

const file = (dir: string, name: string, size = 1, fields: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `${dir}/${name}`,
  kind: 'file',
  is_dir: false,
  size,
  modified: 1_700_000_000,
  permissions: 0o100644,
  target: null,
  ...fields,
});

let tab: TabState;
beforeEach(() => {
  tab = { ...newTabState('h', 'web-1', false), status: 'connected', files: true };
  useUi.setState({ tabs: [tab], toasts: [] });
  useSettings.setState({ localDir: null, filesFollowTerminal: true, tips: false });
  vi.spyOn(api, 'localResolve').mockImplementation(async (p) => (p === '~' ? '/home/me' : p));
  vi.spyOn(api, 'localList').mockResolvedValue([file('/home/me', 'notes.md')] as never);
  vi.spyOn(api, 'sftpResolve').mockImplementation(async (_id, p) => p);
  vi.spyOn(api, 'sftpList').mockResolvedValue([
    file('/srv', 'exact.bin', 2_097_152),
    file('/srv', 'big.bin', 2_097_153),
    file('/srv', 'conf', 0, { kind: 'dir', is_dir: true }),
  ] as never);
});
afterEach(() => vi.restoreAllMocks());

function Wrapper() {
  const t = useUi((s) => s.tabs[0]);
  return t?.files ? <FileManager tab={t} /> : null;
}
const current = () => useUi.getState().tabs[0];
const rowOf = (path: string) => $(`.file-row[data-path="${path}"]`);

describe('FileManager', () => {
  it('opens the remote pane at the terminal folder and the local one at home, remembering both', async () => {
    await render(<Wrapper />);
    await vi.waitFor(() => expect(rowOf('/srv/conf')).not.toBeNull());
    await vi.waitFor(() => expect(rowOf('/home/me/notes.md')).not.toBeNull());
    expect(current().filesDir).toBe('/srv');
    expect(useSettings.getState().localDir).toBe('/home/me');
    // Folders first; the remote pane starts active with the cursor on the first row.
    expect($('.fm-pane.active')?.dataset.side).toBe('remote');
    expect($('.fm-pane[data-side="remote"] .file-row.cursor')?.dataset.path).toBe('/srv/conf');
  });

  it('opens a file of exactly 2,097,152 bytes in the editor and toasts for one byte more', async () => {
    await render(<Wrapper />);
    await vi.waitFor(() => expect(rowOf('/srv/big.bin')).not.toBeNull());
    act(() => rowOf('/srv/big.bin').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(current().editor).toBeNull();
    expect(useUi.getState().toasts.map((t) => t.text)).toEqual(['This file is too large for the editor. Download it instead.']);
    act(() => rowOf('/srv/exact.bin').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    expect(current().editor).toEqual({ path: '/srv/exact.bin', name: 'exact.bin' });
    expect(current().editorDirty).toBe(false);
  });

  it('Tab switches panes, Escape goes back to the terminal', async () => {
    await render(<Wrapper />);
    await vi.waitFor(() => expect(rowOf('/srv/conf')).not.toBeNull());
    key($('.fm'), 'Tab');
    expect($('.fm-pane.active')?.dataset.side).toBe('local');
    key($('.fm'), 'Escape');
    expect(current().files).toBe(false);
  });
});

describe('FileManager menu', () => {
  it('Escape on the context menu closes the menu only', async () => {
    await render(<Wrapper />);
    await vi.waitFor(() => expect(rowOf('/srv/conf')).not.toBeNull());
    act(() => rowOf('/srv/conf').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 })));
    expect($('[role="menu"]')).not.toBeNull();
    key($('.fm'), 'Escape');
    expect($('[role="menu"]')).toBeNull();
    expect(current().files).toBe(true);
  });
});
