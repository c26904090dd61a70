import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api';
import { useSettings } from '../stores/settings';
import { newTabState, useUi, type TabState } from '../stores/ui';
import { translate } from '../i18n';
import { $, $$, key, mouse, render, typeText } from '../test/render';
import { fakeBackEnd } from '../test/fake_transport';
import type { FileEntry } from './entries';

// One controller, as the registry keeps one per tab.
const session = { liveSessionId: 3, focus: () => {}, workingDirectory: async () => '/srv' };
vi.mock('../terminal/registry', () => ({
  sessionOf: () => session,
  closeEditorOfTab: () => {},
  disposeTab: () => {},
}));
const { FileManager } = await import('./FileManager');
const { FileEditor } = await import('./editor/FileEditor');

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
  vi.spyOn(api, 'localList').mockResolvedValue([file('/home/me', 'notes.md')]);
  vi.spyOn(api, 'sftpResolve').mockImplementation(async (_id, p) => p);
  vi.spyOn(api, 'sftpList').mockResolvedValue([
    file('/srv', 'exact.bin', 2_097_152),
    file('/srv', 'big.bin', 2_097_153),
    file('/srv', 'conf', 0, { kind: 'dir', is_dir: true }),
  ]);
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

describe('FileManager under the editor', () => {
  it('shows the size and time a save gave the edited file', async () => {
    let listing = [file('/srv', 'notes.txt', 4), file('/srv', 'other.txt', 7)];
    vi.mocked(api.sftpList).mockImplementation(async () => listing);
    vi.spyOn(api, 'sftpReadText').mockResolvedValue({ content: 'one\n', crlf: false, version: { size: 4, modified: 10 } });
    vi.spyOn(api, 'sftpWriteText').mockImplementation(async () => {
      listing = [file('/srv', 'notes.txt', 2048, { modified: 1_800_000_000 }), file('/srv', 'other.txt', 7)];
      return { size: 2048, modified: 1_800_000_000 };
    });
    function Both() {
      const t = useUi((s) => s.tabs[0]);
      return (
        <>
          {t?.files && <FileManager tab={t} />}
          {t?.editor && <FileEditor key={t.editor.path} tab={t} />}
        </>
      );
    }
    await render(<Both />);
    await vi.waitFor(() => expect(rowOf('/srv/notes.txt')).not.toBeNull());
    const before = rowOf('/srv/notes.txt').textContent;
    act(() => rowOf('/srv/notes.txt').dispatchEvent(new MouseEvent('dblclick', { bubbles: true })));
    await vi.waitFor(() => expect($('.cm-content')).not.toBeNull());
    await act(async () => {
      $('.cm-content').dispatchEvent(
        new KeyboardEvent('keydown', { key: 's', code: 'KeyS', ctrlKey: true, bubbles: true, cancelable: true }),
      );
    });
    expect(api.sftpWriteText).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(rowOf('/srv/notes.txt').textContent).not.toBe(before));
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

  it('keeps the cursor on a renamed row, so the next key acts on it', async () => {
    let names = ['.config', 'b.txt', 'c.txt'];
    vi.mocked(api.sftpList).mockImplementation(async () => names.map((n) => file('/srv', n)));
    vi.spyOn(api, 'sftpRename').mockImplementation(async () => {
      names = ['.config', 'b.txt', 'd.txt'];
      return '/srv/d.txt';
    });
    const remove = vi.spyOn(api, 'sftpRemove').mockResolvedValue(null);
    await render(<Wrapper />);
    await vi.waitFor(() => expect(rowOf('/srv/c.txt')).not.toBeNull());
    mouse(rowOf('/srv/c.txt'), 'click');
    key($('.fm'), 'F2');
    const field = $<HTMLInputElement>('[role="dialog"] input');
    typeText(field, 'd.txt');
    await act(async () => {
      field.form?.requestSubmit();
    });
    await vi.waitFor(() => expect(rowOf('/srv/d.txt')).not.toBeNull());
    expect($('.fm-pane[data-side="remote"] .file-row.cursor')?.dataset.path).toBe('/srv/d.txt');
    key($('.fm'), 'F8');
    const confirm = [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find(
      (b) => b.textContent === translate('en', 'common.delete'),
    );
    await act(async () => confirm?.click());
    await vi.waitFor(() => expect(remove).toHaveBeenCalled());
    expect(remove.mock.calls).toEqual([[3, '/srv/d.txt']]);
  });
});

// After a delete the cursor stands where the deleted rows stood, so that the
// next F8 asks about a neighbour and never about ".config" at the top.
describe('FileManager cursor after a delete', () => {
  const NAMES = ['.config', 'a.txt', 'b.txt', 'c.txt'];
  it.each([
    ['server', 'a middle row', ['b.txt'], 'c.txt'],
    ['server', 'the last row', ['c.txt'], 'b.txt'],
    ['server', 'two marked rows', ['a.txt', 'b.txt'], 'c.txt'],
    ['server', 'every row', NAMES, null],
    ['local', 'a middle row', ['b.txt'], 'c.txt'],
    ['local', 'the last row', ['c.txt'], 'b.txt'],
  ])('on the %s side, removing %s %j, the cursor stands on %s', async (where, _what, gone, next) => {
    const side = where === 'server' ? 'remote' : 'local';
    const dir = side === 'remote' ? '/srv' : '/home/me';
    let names = NAMES;
    const listed = async () => names.map((n) => file(dir, n));
    const removed = async () => {
      names = names.filter((n) => !gone.includes(n));
      return null;
    };
    vi.mocked(side === 'remote' ? api.sftpList : api.localList).mockImplementation(listed);
    vi.spyOn(api, side === 'remote' ? 'sftpRemove' : 'localTrash').mockImplementation(removed);
    await render(<Wrapper />);
    const pane = `.fm-pane[data-side="${side}"]`;
    await vi.waitFor(() => expect(rowOf(`${dir}/c.txt`)).not.toBeNull());
    mouse(rowOf(`${dir}/${gone[0]}`), 'click');
    for (const name of gone.slice(1)) mouse(rowOf(`${dir}/${name}`), 'click', { ctrlKey: true });
    key($('.fm'), 'F8');
    const confirm = $$('[role="dialog"] button').find((b) => b.classList.contains('primary') || b.classList.contains('danger'))!;
    await act(async () => confirm.click());
    await vi.waitFor(() => expect($$(`${pane} .file-row[data-path]`)).toHaveLength(NAMES.length - gone.length));
    expect($(`${pane} .file-row.cursor`)?.dataset.path ?? null).toBe(next === null ? null : `${dir}/${next}`);
  });
});

// Names that are not UTF-8 read alike; the window acts on each by its raw_path.
describe('FileManager rows that lost bytes', () => {
  const lookAlikes = (dir: string): FileEntry[] => [
    file(dir, 'a\uFFFD', 2, { raw_path: `${dir}/a\u0000ff` }),
    file(dir, 'a\uFFFD', 2, { raw_path: `${dir}/a\u0000fe` }),
    file(dir, 'a\uFFFD', 4),
  ];
  // Attribute selectors cannot name NUL: the row is found by its data.
  const exactRow = (side: string, path: string) => {
    const found = $$(`.fm-pane[data-side="${side}"] .file-row`).find((el) => el.dataset.path === path);
    if (!found) throw new Error(`no ${side} row ${JSON.stringify(path)}`);
    return found;
  };
  const press = (text: string) => {
    const button = [...document.querySelectorAll<HTMLButtonElement>('[role="dialog"] button')].find(
      (b) => b.textContent === text,
    );
    if (!button) throw new Error(`no button ${text}`);
    act(() => button.click());
  };
  const en = (k: string) => translate('en', k);

  beforeEach(() => {
    vi.mocked(api.sftpList).mockResolvedValue(lookAlikes('/srv'));
    vi.mocked(api.localList).mockResolvedValue(lookAlikes('/home/me'));
  });

  it('opens, renames, downloads and deletes the one row chosen', async () => {
    const rename = vi.spyOn(api, 'sftpRename').mockResolvedValue('/srv/b');
    const remove = vi.spyOn(api, 'sftpRemove').mockResolvedValue(null);
    const download = vi.spyOn(api, 'sftpDownload').mockResolvedValue({ files: 1, bytes: 2, skipped: 0 });
    await render(<Wrapper />);
    await vi.waitFor(() => exactRow('remote', '/srv/a\u0000fe'));
    const shown = $$('.fm-pane[data-side="remote"] .file-row[data-path]').map((el) => el.dataset.path);
    expect(shown).toEqual(['/srv/a\u0000ff', '/srv/a\u0000fe', '/srv/a\uFFFD']);

    mouse(exactRow('remote', '/srv/a\u0000ff'), 'dblclick');
    expect(current().editor).toEqual({ path: '/srv/a\u0000ff', name: 'a\uFFFD' });
    act(() => useUi.getState().patchTab(tab.id, { editor: null }));

    mouse(exactRow('remote', '/srv/a\u0000fe'), 'click');
    key($('.fm'), 'F2');
    await act(async () => press(en('common.rename')));
    expect(rename).toHaveBeenCalledWith(3, '/srv/a\u0000fe', 'a\uFFFD');

    mouse(exactRow('remote', '/srv/a\u0000ff'), 'click');
    key($('.fm'), 'F5');
    await vi.waitFor(() => expect(download).toHaveBeenCalled());
    expect(download.mock.calls[0].slice(0, 3)).toEqual([3, '/srv/a\u0000ff', '/home/me']);

    mouse(exactRow('remote', '/srv/a\u0000ff'), 'click');
    key($('.fm'), 'F8');
    await act(async () => press(en('common.delete')));
    await vi.waitFor(() => expect(remove).toHaveBeenCalled());
    expect(remove.mock.calls).toEqual([[3, '/srv/a\u0000ff']]);
  });

  it('moves the marked local rows to the trash by their exact paths', async () => {
    const trash = vi.spyOn(api, 'localTrash').mockResolvedValue(null);
    await render(<Wrapper />);
    await vi.waitFor(() => exactRow('local', '/home/me/a\u0000fe'));
    key($('.fm'), 'Tab');
    mouse(exactRow('local', '/home/me/a\u0000fe'), 'click', { ctrlKey: true });
    mouse(exactRow('local', '/home/me/a\uFFFD'), 'click', { ctrlKey: true });
    key($('.fm'), 'F8');
    await act(async () => press(en('files.trash')));
    await vi.waitFor(() => expect(trash).toHaveBeenCalled());
    expect(trash.mock.calls).toEqual([[['/home/me/a\u0000fe', '/home/me/a\uFFFD']]]);
  });

  it('shows a folder of such a name readably and lists it by its exact path', async () => {
    vi.mocked(api.sftpList).mockImplementation(async (_id, path) =>
      path === '/srv'
        ? [file('/srv', 's\uFFFD', 0, { kind: 'dir', is_dir: true, raw_path: '/srv/s\u0000ff' })]
        : [file(path, 'in')],
    );
    await render(<Wrapper />);
    await vi.waitFor(() => exactRow('remote', '/srv/s\u0000ff'));
    mouse(exactRow('remote', '/srv/s\u0000ff'), 'dblclick');
    await vi.waitFor(() => exactRow('remote', '/srv/s\u0000ff/in'));
    const bar = $<HTMLInputElement>('.fm-pane[data-side="remote"] .path-bar input');
    expect(bar.value).toBe('/srv/s\uFFFD');
    expect(current().filesDir).toBe('/srv/s\u0000ff');
    // Enter on the bar as shown reloads that folder, not its look-alike.
    key(bar, 'Enter');
    await vi.waitFor(() => expect(vi.mocked(api.sftpResolve).mock.calls.at(-1)).toEqual([3, '/srv/s\u0000ff']));
  });
  it('keeps a path typed while the first listing is on its way, and goes there on Enter', async () => {
    let home: (rows: FileEntry[]) => void = () => {};
    vi.mocked(api.localList).mockImplementation((path) =>
      path === '/home/me' ? new Promise((resolve) => (home = resolve)) : Promise.resolve([file(path, 'm12.txt')]),
    );
    await render(<Wrapper />);
    const bar = $<HTMLInputElement>('.fm-pane[data-side="local"] .path-bar input');
    await vi.waitFor(() => expect(vi.mocked(api.localList)).toHaveBeenCalledWith('/home/me'));
    typeText(bar, '/tmp/dates');
    await act(async () => home([file('/home/me', 'notes.md')]));
    await vi.waitFor(() => expect(rowOf('/home/me/notes.md')).not.toBeNull());
    expect(bar.value).toBe('/tmp/dates');
    key(bar, 'Enter');
    await vi.waitFor(() => expect(rowOf('/tmp/dates/m12.txt')).not.toBeNull());
    expect(bar.value).toBe('/tmp/dates');
  });
  it('stays in a folder opened while the remembered one fails, instead of going home', async () => {
    useSettings.setState({ localDir: '/gone' });
    let gone: (error: unknown) => void = () => {};
    vi.mocked(api.localList).mockImplementation((path) =>
      path === '/gone' ? new Promise((_, reject) => (gone = reject)) : Promise.resolve([file(path, 'm12.txt')]),
    );
    await render(<Wrapper />);
    const bar = $<HTMLInputElement>('.fm-pane[data-side="local"] .path-bar input');
    await vi.waitFor(() => expect(vi.mocked(api.localList)).toHaveBeenCalledWith('/gone'));
    typeText(bar, '/tmp/dates');
    key(bar, 'Enter');
    await vi.waitFor(() => expect(rowOf('/tmp/dates/m12.txt')).not.toBeNull());
    await act(async () => gone({ code: 'no_such_file', message: 'no such file or directory' }));
    await new Promise((done) => setTimeout(done, 50));
    expect(vi.mocked(api.localList)).not.toHaveBeenCalledWith('/home/me');
    expect(rowOf('/tmp/dates/m12.txt')).not.toBeNull();
  });
});

describe('FileManager names that hold controls', () => {
  // What is pasted must be the path that exists: the escapes are for drawing.
  it.each(['👩‍💻 notes.txt', 'می‌خواهم.txt', 'invoice\u202Etxt.exe'])('"Copy path" copies the real path of %j', async (name) => {
    vi.mocked(api.sftpList).mockResolvedValue([file('/srv', name)]);
    const back = fakeBackEnd({}, { otherwise: null });
    await render(<Wrapper />);
    await vi.waitFor(() => expect(rowOf(`/srv/${name}`)).not.toBeNull());
    act(() => rowOf(`/srv/${name}`).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 10, clientY: 10 })));
    mouse(
      $$('[role="menu"] button').find((b) => b.textContent === translate('en', 'files.copy_path'))!,
      'click',
    );
    const copies = () => back.calls.filter((c) => c.cmd === 'plugin:clipboard-manager|write_text').map((c) => c.args);
    await vi.waitFor(() => expect(copies()).toEqual([{ text: `/srv/${name}` }]));
  });

  it('shows them visibly in the rows and dialogs, and acts on the exact name', async () => {
    const names: Record<string, string> = {
      'invoice\u202Etxt.exe': 'invoice\\u202Etxt.exe',
      'a\x1b[31mb': 'a\\033[31mb',
      'two\nlines': 'two\\012lines',
    };
    vi.mocked(api.sftpList).mockResolvedValue(Object.keys(names).map((name) => file('/srv', name)));
    const remove = vi.spyOn(api, 'sftpRemove').mockResolvedValue(null);
    await render(<Wrapper />);
    // Found by their data: a selector cannot name every control.
    const rows = () => $$('.fm-pane[data-side="remote"] .file-row[data-path]');
    await vi.waitFor(() => expect(rows()).toHaveLength(3));
    for (const row of rows()) {
      const cell = row.querySelector<HTMLElement>('.file-name')!;
      const shown = names[row.dataset.path!.slice('/srv/'.length)];
      expect([cell.textContent, cell.title]).toEqual([shown, shown]);
    }

    mouse(
      rows().find((r) => r.dataset.path === '/srv/invoice\u202Etxt.exe')!,
      'click',
    );
    key($('.fm'), 'F8');
    const dialog = $('[role="dialog"]');
    expect(dialog.textContent).toContain('invoice\\u202Etxt.exe');
    expect(dialog.textContent).not.toContain('\u202E');
    const confirm = $$('[role="dialog"] button').find((b) => b.textContent === translate('en', 'common.delete'))!;
    await act(async () => confirm.click());
    await vi.waitFor(() => expect(remove.mock.calls).toEqual([[3, '/srv/invoice\u202Etxt.exe']]));
  });
});
