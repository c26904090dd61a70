import { EditorView } from '@codemirror/view';
import { act, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api';
import { useSettings } from '../../stores/settings';
import { newTabState, useUi, type TabState } from '../../stores/ui';
import { render } from '../../test/render';

const live = new Map<string, number | null>();
vi.mock('../../terminal/registry', () => ({
  sessionOf: (tabId: string) => ({ liveSessionId: live.get(tabId) ?? null, focus: () => {} }),
  closeEditorOfTab: () => {},
  disposeTab: () => {},
}));
const clipboard = vi.hoisted(() => ({ text: '' as string | null }));
vi.mock('../../shell', async (original) => ({
  ...(await original<typeof import('../../shell')>()),
  clipboardWriteText: async (text: string) => {
    clipboard.text = text;
    return null;
  },
  clipboardReadText: async () => clipboard.text,
  dialogSave: async () => '/home/u/shared/a.txt',
}));
const { FileEditor } = await import('./FileEditor');

let tab: TabState;
let writes: unknown[][];
let release: (() => void) | null;

beforeEach(() => {
  tab = { ...newTabState('h', 'box', false), status: 'connected', editor: { path: '/srv/a.txt', name: 'a.txt' } };
  useUi.setState({ tabs: [tab], toasts: [] });
  live.set(tab.id, 5);
  writes = [];
  release = null;
  vi.spyOn(api, 'sftpReadText').mockResolvedValue({ content: 'one\n', crlf: false, version: { size: 4, modified: 10 } });
  vi.spyOn(api, 'sftpWriteText').mockImplementation((...args) => {
    writes.push(args);
    return new Promise((resolve) => {
      release = () => resolve({ size: 99, modified: 11 });
    });
  });
});
afterEach(() => vi.restoreAllMocks());

const current = () => useUi.getState().tabs[0];
const view = () => EditorView.findFromDOM(document.querySelector<HTMLElement>('.cm-editor')!)!;

async function draw() {
  await render(<Wrapper />);
  await vi.waitFor(() => expect(document.querySelector('.cm-content')).not.toBeNull());
}
function Wrapper() {
  const t = useUi((s) => s.tabs[0]);
  return t ? <FileEditor tab={t} /> : null;
}
function insert(text: string) {
  act(() => view().dispatch({ changes: { from: view().state.doc.length, insert: text } }));
}
async function ctrlS() {
  await act(async () => {
    view().contentDOM.dispatchEvent(
      new KeyboardEvent('keydown', { key: 's', code: 'KeyS', ctrlKey: true, bubbles: true, cancelable: true }),
    );
  });
}

describe('FileEditor saving', () => {
  it('saves against the loaded version; typing during the save keeps the tab dirty; undo to the saved text clears it', async () => {
    await draw();
    expect(api.sftpReadText).toHaveBeenCalledWith(5, '/srv/a.txt');
    insert('two\n');
    expect(current().editorDirty).toBe(true);
    await ctrlS();
    // With the stamp goes the text it was taken with.
    expect(writes).toEqual([[5, '/srv/a.txt', 'one\ntwo\n', false, { size: 4, modified: 10 }, 'one\n']]);
    // A second save is refused while one runs.
    await ctrlS();
    expect(writes).toHaveLength(1);
    insert('three');
    await act(async () => release!());
    expect(current().editorDirty).toBe(true);
    act(() => view().dispatch({ changes: { from: 'one\ntwo\n'.length, to: view().state.doc.length } }));
    expect(current().editorDirty).toBe(false);
    // The next save goes against the version the first one returned.
    insert('x');
    await ctrlS();
    expect(writes[1][4]).toEqual({ size: 99, modified: 11 });
    expect(writes[1][5]).toBe('one\ntwo\n');
  });

  it('a lone CR stays in the text and in what is saved, and undoing back to it clears the dirty mark', async () => {
    vi.mocked(api.sftpReadText).mockResolvedValue({ content: 'a\rb', crlf: false, version: { size: 3, modified: 1 } });
    await draw();
    expect(view().state.doc.toString()).toBe('a\rb');
    insert('c');
    expect(current().editorDirty).toBe(true);
    act(() => view().dispatch({ changes: { from: 3, to: 4 } }));
    expect(current().editorDirty).toBe(false);
    insert('c');
    await ctrlS();
    expect(writes).toEqual([[5, '/srv/a.txt', 'a\rbc', false, { size: 3, modified: 1 }, 'a\rb']]);
  });

  it('offline, Ctrl+S sends nothing and records the closed session; the banner shows once it is back', async () => {
    await draw();
    insert('!');
    live.set(tab.id, null);
    act(() => useUi.getState().patchTab(tab.id, { status: 'closed' }));
    expect(document.body.textContent).toContain('No connection. Your changes are kept here');
    await ctrlS();
    expect(writes).toHaveLength(0);
    expect(document.body.textContent).not.toContain('Not saved.');
    live.set(tab.id, 6);
    act(() => useUi.getState().patchTab(tab.id, { status: 'connected' }));
    expect(document.body.textContent).toContain('Not saved. Your changes are kept here. The session is closed');
    // No reload by itself after the reconnection.
    expect(api.sftpReadText).toHaveBeenCalledTimes(1);
  });

  it('a conflict opens the question; overwriting sends no expected version', async () => {
    await draw();
    insert('!');
    vi.mocked(api.sftpWriteText).mockRejectedValueOnce({
      code: 'conflict',
      message: 'the file changed on the server after it was opened',
      detail: null,
    });
    await ctrlS();
    expect(document.body.textContent).toContain('The file changed on the server');
    const overwrite = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Overwrite with mine')!;
    await act(async () => overwrite.click());
    expect(writes.at(-1)![4]).toBeNull();
    expect(writes.at(-1)![5]).toBeNull();
    await act(async () => release!());
    expect(document.body.textContent).not.toContain('The file changed on the server');
    expect(current().editorDirty).toBe(false);
  });

  it('a copy whose chosen name another account took over asks first, and then writes the name itself', async () => {
    await draw();
    live.set(tab.id, null);
    act(() => useUi.getState().patchTab(tab.id, { status: 'closed' }));
    const copies: unknown[][] = [];
    vi.spyOn(api, 'localWriteText').mockImplementation(async (...args) => {
      copies.push(args);
      if (copies.length === 1)
        throw { code: 'conflict', message: 'the file changed on the server after it was opened', detail: null };
      return null;
    });
    const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.startsWith(text))!;
    await act(async () => button('Save a copy to this').click());
    expect(copies).toEqual([['/home/u/shared/a.txt', 'one\n', false]]);
    expect(document.body.textContent).toContain('is now a link that another account put there');
    expect(useUi.getState().toasts).toHaveLength(0);
    await act(async () => button('Replace the link').click());
    expect(copies.at(-1)).toEqual(['/home/u/shared/a.txt', 'one\n', true]);
    expect(useUi.getState().toasts.at(-1)?.text).toMatch(/^Copy saved to this /);
  });

  it('a load failure shows its text with Retry', async () => {
    vi.mocked(api.sftpReadText).mockRejectedValueOnce({ code: 'not_text', message: 'the file is not text', detail: null });
    await render(<Wrapper />);
    await vi.waitFor(() => expect(document.body.textContent).toContain('This is not a text file'));
    expect([...document.querySelectorAll('button')].some((b) => b.textContent === 'Retry')).toBe(true);
  });
});

describe('FileEditor menu', () => {
  const items = () => [...document.querySelectorAll('[role="menuitem"]')].map((el) => el.textContent?.trim());
  const rightClick = () =>
    act(() => {
      view().contentDOM.dispatchEvent(
        new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 20, clientY: 20 }),
      );
    });
  const choose = async (label: string) => {
    const item = [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((el) => el.textContent?.trim() === label);
    if (!item) throw new Error(`no entry ${label} in ${items().join(', ')}`);
    await act(async () => item.click());
  };

  it('speaks the interface language, and its entries edit through the editor', async () => {
    useSettings.setState({ locale: 'ru' });
    clipboard.text = '';
    await draw();
    rightClick();
    expect(items()).toEqual(['Вставить', 'Выделить всё']);
    await choose('Выделить всё');
    rightClick();
    expect(items()).toEqual(['Вырезать', 'Копировать', 'Вставить', 'Выделить всё']);
    await choose('Вырезать');
    expect(view().state.doc.toString()).toBe('');
    expect(clipboard.text).toBe('one\n');
    rightClick();
    await choose('Вставить');
    await vi.waitFor(() => expect(view().state.doc.toString()).toBe('one\n'));
  });
});

describe('FileEditor keyboard', () => {
  it('takes the keyboard again when its tab is shown again', async () => {
    let show: (active: boolean) => void = () => {};
    function Shown() {
      const t = useUi((s) => s.tabs[0]);
      const [active, setActive] = useState(true);
      show = setActive;
      return t ? <FileEditor tab={t} active={active} /> : null;
    }
    await render(<Shown />);
    await vi.waitFor(() => expect(document.querySelector('.cm-content')).not.toBeNull());
    act(() => show(false));
    act(() => (document.activeElement as HTMLElement | null)?.blur());
    expect(view().hasFocus).toBe(false);
    act(() => show(true));
    expect(view().hasFocus).toBe(true);
  });
});
