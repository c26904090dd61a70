import { describe, expect, it, vi } from 'vitest';
import { translate, type T } from '../i18n';
import { acceptableName, deleteText, nameSelection, programFilters, rememberApp, startMode } from './dialogs';
import {
  columnOrder,
  nextSort,
  reorderColumns,
  resizeColumns,
  sortEntries,
  typeCell,
  visibleColumns,
  withDefaultWidths,
  type FileEntry,
} from './entries';
import { actionsEnabled, managerKey, menuItems, startRemotePane, type PaneContext } from './manager_logic';
import { modeString, octalInput, octalText, permissionBit } from './mode';
import { clickRow, cursorAfterLoad, initialPaneState, loaded, movePaneCursor, paneTargets, type PaneState } from './pane_state';
import { appDisplayName, isRootPath, parentPath, PARENT_ROW, shownPath } from './paths';
import { paneLoader } from './use_pane_state';
import { exactRows, type PaneOps } from './pane_ops';
import { OUTSIDE_TEXTS } from '../test/outside_texts';

const t: T = (key, params) => translate('en', key, params);

function entry(name: string, fields: Partial<FileEntry> = {}): FileEntry {
  const kind = fields.kind ?? (fields.is_dir ? 'dir' : 'file');
  return {
    name,
    path: `/d/${name}`,
    kind,
    is_dir: fields.is_dir ?? kind === 'dir',
    size: 0,
    modified: null,
    permissions: 0o644,
    target: null,
    ...fields,
  };
}

describe('paths', () => {
  it.each([
    ['/home/ann', '/home'],
    ['/home', '/'],
    ['/home/ann/', '/home'],
    ['/', '/'],
    ['relative', '/'],
    ['C:\\Users\\ann', 'C:\\Users'],
    ['C:\\Users', 'C:\\'],
    ['C:\\', 'C:\\'],
    ['C:/Users/ann/', 'C:/Users'],
  ])('parentPath(%j) = %j', (path, parent) => expect(parentPath(path)).toBe(parent));

  it.each([
    ['/', true],
    ['C:', true],
    ['C:\\', true],
    ['C:/', true],
    ['/home', false],
    ['C:\\Users', false],
    ['C:\\\\', false],
    ['', false],
  ])('isRootPath(%j) = %j', (path, root) => expect(isRootPath(path)).toBe(root));

  it.each([
    ['/usr/bin/code', 'code'],
    ['/Applications/TextEdit.app/', 'TextEdit'],
    ['/opt/Thing.APP', 'Thing'],
    ['C:\\Program Files\\Notepad++\\notepad++.exe', 'C:\\Program Files\\Notepad++\\notepad++.exe'],
  ])('appDisplayName(%j) = %j', (path, name) => expect(appDisplayName(path)).toBe(name));

  it.each([
    ['/srv/a\u0000ff', '/srv/a\uFFFD'],
    ['/srv/\u0000e2\u000082/x\u0000FE', '/srv/\uFFFD\uFFFD/x\uFFFD'],
    ['/srv/a\uFFFD', '/srv/a\uFFFD'],
    ['/srv/plain', '/srv/plain'],
    // A NUL without two hex digits is no lost byte, and shows as the control it is.
    [PARENT_ROW, '\\000..'],
    // What a server may put in a name to make it read as another.
    ['/srv/invoice\u202Etxt.exe', '/srv/invoice\\u202Etxt.exe'],
    [
      '\u202Atab\u202Bs\u202C\u202D\u2066\u2067\u2068\u2069\u200E\u200F\u061C',
      '\\u202Atab\\u202Bs\\u202C\\u202D\\u2066\\u2067\\u2068\\u2069\\u200E\\u200F\\u061C',
    ],
    ['a\x1b[31mred', 'a\\033[31mred'],
    ['two\nlines\r', 'two\\012lines\\015'],
    ['tab\there\x7f\u0085\u009b', 'tab\\011here\\177\\205\\233'],
    ['кот \u05E9\u05DC\u05D5\u05DD é', 'кот \u05E9\u05DC\u05D5\u05DD é'],
  ])('shownPath(%j) = %j', (path, shown) => expect(shownPath(path)).toBe(shown));

  it.each(OUTSIDE_TEXTS)('a name holding %s shows it as an escape', (_what, text, shown) =>
    expect(shownPath(`/srv/${text}.txt`)).toBe(`/srv/${shown}.txt`),
  );
});

// Names that are not UTF-8 arrive alike in name and path; raw_path tells them apart.
describe('rows that lost bytes', () => {
  const lookAlikes = (): FileEntry[] => [
    entry('a\uFFFD', { path: '/d/a\uFFFD', raw_path: '/d/a\u0000ff' }),
    entry('a\uFFFD', { path: '/d/a\uFFFD', raw_path: '/d/a\u0000fe' }),
    entry('a\uFFFD'),
  ];

  it('go by their exact path and keep the name to show', () => {
    const rows = exactRows(lookAlikes());
    expect(rows.map((r) => r.path)).toEqual(['/d/a\u0000ff', '/d/a\u0000fe', '/d/a\uFFFD']);
    expect(rows.map((r) => r.name)).toEqual(['a\uFFFD', 'a\uFFFD', 'a\uFFFD']);
    const plain = entry('b');
    expect(exactRows([plain])[0]).toBe(plain);
  });

  it('are marked, aimed at and found one by one', () => {
    let s = loaded(initialPaneState(), '/d', exactRows(lookAlikes()));
    s = clickRow(s, '/d/a\u0000fe', { ctrl: false, shift: false });
    expect(paneTargets(s).map((r) => r.path)).toEqual(['/d/a\u0000fe']);
    s = clickRow(s, '/d/a\u0000ff', { ctrl: true, shift: false });
    s = clickRow(s, '/d/a\uFFFD', { ctrl: true, shift: false });
    expect(paneTargets(s).map((r) => r.path)).toEqual(['/d/a\u0000ff', '/d/a\uFFFD']);
  });

  it('show their folder readably in the path bar', () => {
    expect(loaded(initialPaneState(), '/d/s\u0000ff', []).draft).toBe('/d/s\uFFFD');
    expect(loaded(initialPaneState(), '/d/s', []).draft).toBe('/d/s');
  });

  it('leave a path the user is typing alone when a load lands', () => {
    const typing = { ...initialPaneState(), draft: '/tmp/elsewh', typing: true };
    expect(loaded(typing, '/home/u', []).draft).toBe('/tmp/elsewh');
    expect(loaded({ ...typing, typing: false }, '/home/u', []).draft).toBe('/home/u');
  });
});

describe('sortEntries', () => {
  const rows = [
    entry('img10', { size: 5 }),
    entry('link-to-dir', { kind: 'symlink', is_dir: true, size: 1 }),
    entry('zeta', { is_dir: true }),
    entry('img2', { size: 50 }),
    entry('fifo', { kind: 'other', size: 9 }),
    entry('alpha', { is_dir: true }),
    entry('a-link', { kind: 'symlink', size: 900 }),
  ];
  it.each([
    [{ key: 'name', desc: false }, ['alpha', 'zeta', 'fifo', 'img2', 'img10', 'a-link', 'link-to-dir']],
    [{ key: 'name', desc: true }, ['zeta', 'alpha', 'img10', 'img2', 'fifo', 'link-to-dir', 'a-link']],
    [{ key: 'size', desc: true }, ['alpha', 'zeta', 'img2', 'fifo', 'img10', 'a-link', 'link-to-dir']],
    [{ key: 'size', desc: false }, ['alpha', 'zeta', 'img10', 'fifo', 'img2', 'link-to-dir', 'a-link']],
  ] as const)('%j keeps the groups and orders within them', (sort, names) => {
    expect(sortEntries(rows, sort).map((e) => e.name)).toEqual(names);
  });

  it('counts an absent modified time as 0 and breaks ties by name', () => {
    const list = [entry('b', { modified: 5 }), entry('c'), entry('a', { modified: 5 })];
    expect(sortEntries(list, { key: 'modified', desc: false }).map((e) => e.name)).toEqual(['c', 'a', 'b']);
    expect(sortEntries(list, { key: 'modified', desc: true }).map((e) => e.name)).toEqual(['a', 'b', 'c']);
  });

  it('sorts a copy', () => {
    const list = [entry('b'), entry('a')];
    sortEntries(list, { key: 'name', desc: false });
    expect(list.map((e) => e.name)).toEqual(['b', 'a']);
  });

  it.each([
    [{ key: 'name', desc: false }, 'name', { key: 'name', desc: true }],
    [{ key: 'name', desc: false }, 'size', { key: 'size', desc: true }],
    [{ key: 'size', desc: true }, 'modified', { key: 'modified', desc: true }],
    [{ key: 'size', desc: true }, 'name', { key: 'name', desc: false }],
    [{ key: 'size', desc: true }, 'size', { key: 'size', desc: false }],
  ] as const)('a header click on %j with %s gives %j', (current, key, next) => {
    expect(nextSort(current, key)).toEqual(next);
  });
});

describe('columns', () => {
  const defaults = { order: ['size', 'modified', 'type', 'perms'], widths: {} };
  it.each([
    [10_000, ['size', 'modified', 'type', 'perms']],
    // 216 + (76+8) + (132+8) + (110+8) + (80+8) = 646
    [646, ['size', 'modified', 'type', 'perms']],
    [645, ['size', 'modified', 'type']],
    [216 + 84 + 140, ['size', 'modified']],
    [216 + 84 + 139, ['size']],
    [299, []],
  ])('a pane of %i px shows %j', (width, shown) => expect(visibleColumns(defaults, width)).toEqual(shown));

  it('hides everything after the first column that does not fit', () => {
    const wide = { order: ['size', 'perms', 'type', 'modified'], widths: { perms: 400 } };
    expect(visibleColumns(wide, 216 + 84 + 100)).toEqual(['size']);
  });

  it('takes a measured default only for a width the user has not set', () => {
    const measured = { modified: 150 };
    expect(visibleColumns(withDefaultWidths(defaults, measured), 216 + 84 + 150)).toEqual(['size']);
    expect(withDefaultWidths({ order: [], widths: { modified: 90 } }, measured).widths).toEqual({ modified: 90 });
    expect(withDefaultWidths({ order: [], widths: { size: 60 } }, measured).widths).toEqual({ size: 60, modified: 150 });
  });

  it('keeps the known ids in the stored order and adds the missing ones', () => {
    expect(columnOrder({ order: ['perms', 'bogus', 'size', 'perms'], widths: {} })).toEqual([
      'perms',
      'size',
      'modified',
      'type',
    ]);
    expect(columnOrder(undefined)).toEqual(['size', 'modified', 'type', 'perms']);
  });

  it.each([
    // grip of "modified" (index 1) dragged right: modified shrinks, size grows
    [1, 30, { modified: 102, size: 106 }],
    [1, -30, { modified: 160, size: 48 }],
    [1, 200, { modified: 48, size: 160 }],
    [1, -500, { modified: 160, size: 48 }],
  ])('resizing column %i by %i px gives %j', (index, delta, widths) => {
    const start = { size: 76, modified: 132, type: 110, perms: 80 };
    expect(resizeColumns(start, ['size', 'modified', 'type'], index, delta, 300)).toEqual(widths);
  });

  it('grows the first column only by what the name header has above 138 px, within 48–480', () => {
    const start = { size: 76 };
    expect(resizeColumns(start, ['size'], 0, -100, 160)).toEqual({ size: 98 });
    expect(resizeColumns(start, ['size'], 0, -100, 100)).toEqual({ size: 76 });
    expect(resizeColumns(start, ['size'], 0, 60, 160)).toEqual({ size: 48 });
    expect(resizeColumns({ size: 470 }, ['size'], 0, -100, 1000)).toEqual({ size: 480 });
  });

  it.each([
    [['size', 'modified', 'type', 'perms'], 'size', 'type', ['modified', 'type', 'size', 'perms']],
    [['size', 'modified', 'type', 'perms'], 'perms', 'modified', ['size', 'perms', 'modified', 'type']],
    [['size', 'modified', 'type', 'perms'], 'size', 'size', ['size', 'modified', 'type', 'perms']],
  ] as const)('moving in %j %s onto %s gives %j', (order, moved, target, next) => {
    expect(reorderColumns([...order], moved, target)).toEqual(next);
  });
});

describe('type cell', () => {
  it.each([
    [entry('archive.tar.gz'), 'GZ file'],
    [entry('.bashrc'), 'File'],
    [entry('Makefile'), 'File'],
    [entry('trailing.'), 'File'],
    [entry('x.abcdefghi'), 'File'],
    [entry('x.abcdefgh'), 'ABCDEFGH file'],
    [entry('docs', { is_dir: true }), 'Folder'],
    [entry('fifo', { kind: 'other' }), 'Special'],
    [entry('l', { kind: 'symlink', target: '/etc/hosts' }), '→ /etc/hosts'],
    [entry('l', { kind: 'symlink', is_dir: true, target: '../dir' }), '→ ../dir'],
    [entry('l', { kind: 'symlink', target: null }), '?'],
  ])('%j shows %j', (row, text) => expect(typeCell(row, t).text).toBe(text));
});

describe('modes', () => {
  it.each([
    [0o041777, 'rwxrwxrwt'],
    [0o2750, 'rwxr-s---'],
    [0o104755, 'rwsr-xr-x'],
    [0o100644, 'rw-r--r--'],
    [0o4644, 'rwSr--r--'],
    [0o1666, 'rw-rw-rwT'],
    [0o2640, 'rw-r-S---'],
    [0, '---------'],
  ])('modeString(%o) = %s', (mode, text) => expect(modeString(mode)).toBe(text));

  it('numbers the boxes from owner read to others execute', () => {
    expect(permissionBit(0, 0)).toBe(0o400);
    expect(permissionBit(1, 1)).toBe(0o020);
    expect(permissionBit(2, 2)).toBe(0o001);
  });

  it.each([
    ['7a5', '75', null],
    ['4755', '4755', 0o4755],
    ['644', '644', 0o644],
    ['64', '64', null],
    ['98', '', null],
    ['777777', '7777', 0o7777],
  ])('the octal field keeps of %j %j, mode %s', (typed, kept, mode) => {
    expect(octalInput(typed)).toEqual({ text: kept, mode });
  });

  it('pads the octal text to three digits', () => {
    expect(octalText(0o44)).toBe('044');
    expect(octalText(0o4755)).toBe('4755');
  });

  it('starts at the first row masked, or 644', () => {
    expect(startMode([entry('a', { permissions: 0o104755 }), entry('b', { permissions: 0o600 })])).toBe(0o4755);
    expect(startMode([entry('a', { permissions: null })])).toBe(0o644);
  });
});

describe('dialog rules', () => {
  it.each([
    ['notes.txt', 'notes'],
    ['archive.tar.gz', 'archive.tar'],
    ['.bashrc', '.bashrc'],
    ['Makefile', 'Makefile'],
  ])('renaming %s selects %s', (name, part) => {
    const [from, to] = nameSelection(name);
    expect(name.slice(from, to)).toBe(part);
  });

  it.each([
    ['  b.txt ', true],
    ['   ', false],
    ['', false],
    ['a/b', false],
    ['..', true],
  ])('a name of %j can be submitted: %s', (text, ok) => expect(acceptableName(text)).toBe(ok));

  it.each([
    ['local', [entry('a', { is_dir: true })], 'files.delete.local'],
    ['remote', [entry('l', { kind: 'symlink', is_dir: true })], 'files.delete.link'],
    ['remote', [entry('l', { kind: 'symlink', is_dir: true }), entry('f')], 'files.delete.file'],
    ['remote', [entry('d', { is_dir: true }), entry('f')], 'files.delete.dir'],
    ['remote', [entry('f'), entry('g')], 'files.delete.file'],
  ] as const)('deleting on %s %j says %s', (side, rows, key) => expect(deleteText(side, [...rows])).toBe(key));

  it('keeps recent programs newest first, once each, at most six', () => {
    let apps: string[] = [];
    for (const a of ['a', 'b', 'c', 'd', 'e', 'f']) apps = rememberApp(apps, a);
    expect(apps).toEqual(['f', 'e', 'd', 'c', 'b', 'a']);
    expect(rememberApp(apps, 'c')).toEqual(['c', 'f', 'e', 'd', 'b', 'a']);
    expect(rememberApp(apps, 'g')).toEqual(['g', 'f', 'e', 'd', 'c', 'b']);
  });

  it('filters programs by "exe" only where programs are so named', () => {
    // The web view here is Chromium or WebKitGTK on Linux, never Windows.
    expect(programFilters('Programs')).toEqual([]);
  });
});

function paneWith(names: string[], fields: Partial<PaneState> = {}): PaneState {
  return {
    ...loaded(
      initialPaneState(),
      '/d',
      names.map((n) => entry(n)),
    ),
    ...fields,
  };
}

describe('pane state', () => {
  it.each([
    ['/d', ['/d/a', '/d/b'], '/d/b', '/d/a', '/d/b'],
    ['/d', ['/d/a', '/d/b'], '/d/gone', '/d/b', '/d/b'],
    ['/d', ['/d/a', '/d/b'], null, '/d/gone', '/d/a'],
    ['/d', [], null, null, PARENT_ROW],
    ['/', [], null, null, null],
  ])('in %s with %j, focus %s and previous %s the cursor goes to %s', (dir, paths, focus, previous, cursor) => {
    const rows = paths.map((p) => entry(p.slice(3)));
    expect(cursorAfterLoad(dir, rows, focus, previous)).toBe(cursor);
  });

  it('clicks: plain, Ctrl toggles, Shift marks the range from the anchor', () => {
    let s = paneWith(['a', 'b', 'c', 'd']);
    s = clickRow(s, '/d/b', { ctrl: false, shift: false });
    expect([s.cursor, s.anchor, [...s.selected]]).toEqual(['/d/b', '/d/b', []]);
    s = clickRow(s, '/d/d', { ctrl: false, shift: true });
    expect([s.cursor, s.anchor, [...s.selected]]).toEqual(['/d/d', '/d/b', ['/d/b', '/d/c', '/d/d']]);
    s = clickRow(s, '/d/a', { ctrl: false, shift: true });
    expect([...s.selected]).toEqual(['/d/a', '/d/b']);
    s = clickRow(s, '/d/c', { ctrl: true, shift: false });
    expect([s.anchor, [...s.selected]]).toEqual(['/d/c', ['/d/a', '/d/b', '/d/c']]);
    s = clickRow(s, '/d/a', { ctrl: true, shift: false });
    expect([...s.selected]).toEqual(['/d/b', '/d/c']);
    // Without an anchor Shift acts as a plain click.
    s = clickRow({ ...s, anchor: null }, '/d/d', { ctrl: false, shift: true });
    expect([s.cursor, [...s.selected]]).toEqual(['/d/d', []]);
  });

  it('targets are the marks in display order, else the cursor row', () => {
    const s = paneWith(['a', 'b', 'c']);
    expect(paneTargets({ ...s, selected: new Set(['/d/c', '/d/a']) }).map((e) => e.name)).toEqual(['a', 'c']);
    expect(paneTargets({ ...s, cursor: '/d/b' }).map((e) => e.name)).toEqual(['b']);
    expect(paneTargets({ ...s, cursor: PARENT_ROW })).toEqual([]);
  });

  it.each([
    // key, shift, parent shown, start cursor, cursor after, marks after
    ['ArrowDown', false, true, PARENT_ROW, '/d/a', []],
    ['ArrowUp', false, true, '/d/a', PARENT_ROW, []],
    ['ArrowUp', false, false, '/d/a', '/d/a', []],
    ['ArrowDown', false, true, '/d/c', '/d/c', []],
    ['ArrowDown', true, true, '/d/a', '/d/b', ['/d/a']],
    ['ArrowDown', true, true, PARENT_ROW, '/d/a', []],
    ['Home', false, true, '/d/c', PARENT_ROW, []],
    ['Home', false, false, '/d/c', '/d/a', []],
    ['End', false, true, PARENT_ROW, '/d/c', []],
    [' ', false, true, '/d/a', '/d/b', ['/d/a']],
    [' ', false, true, PARENT_ROW, '/d/a', []],
    [' ', false, true, '/d/c', '/d/c', ['/d/c']],
  ])('%j (Shift %s, parent row %s) from %j goes to %j marking %j', (key, shift, parent, from, to, marks) => {
    const s = movePaneCursor(paneWith(['a', 'b', 'c'], { cursor: from }), key, shift, parent)!;
    expect(s.cursor).toBe(to);
    expect([...s.selected]).toEqual(marks);
    expect(s.anchor).toBe(to === PARENT_ROW ? null : to);
  });
});

describe('loading a pane', () => {
  function deferred<T>() {
    let resolve!: (v: T) => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<T>((a, b) => {
      resolve = a;
      reject = b;
    });
    return { promise, resolve, reject };
  }

  it('lets only the latest load change the state; a superseded failure stays unseen', async () => {
    const lists = new Map<string, ReturnType<typeof deferred<FileEntry[]>>>();
    const ops = {
      side: 'remote',
      resolve: async (p: string) => p,
      list: (p: string) => {
        const d = deferred<FileEntry[]>();
        lists.set(p, d);
        return d.promise;
      },
    } as unknown as PaneOps;
    let state = initialPaneState();
    const dirs: string[] = [];
    const show = paneLoader(
      () => ({ ops, sort: { key: 'name', desc: false } }),
      (change) => (state = change(state)),
      (dir) => dirs.push(dir),
    );
    const slow = show('/slow');
    const fast = show('/fast');
    await Promise.resolve();
    await Promise.resolve();
    lists.get('/fast')!.resolve([entry('b'), entry('a')]);
    expect(await fast).toBe(true);
    lists.get('/slow')!.reject({ code: 'no_such_file', message: 'no such file or directory' });
    expect(await slow).toBe(false);
    expect(state.dir).toBe('/fast');
    expect(state.error).toBeNull();
    expect(state.entries.map((e) => e.name)).toEqual(['a', 'b']);
    expect(dirs).toEqual(['/fast']);

    // A failing load keeps the rows and shows the back end's message.
    const failing = show('/etc/hosts');
    await Promise.resolve();
    await Promise.resolve();
    lists.get('/etc/hosts')!.reject({ code: 'invalid', message: '"/etc/hosts" is not a directory', detail: null });
    expect(await failing).toBe(false);
    expect(state.error).toBe('"/etc/hosts" is not a directory');
    expect(state.dir).toBe('/fast');
    expect(state.entries).toHaveLength(2);
  });

  it('lists again on a reload during a load, so a change made meanwhile is shown', async () => {
    const answers: ReturnType<typeof deferred<FileEntry[]>>[] = [];
    const ops = {
      side: 'remote',
      resolve: async (p: string) => p,
      list: () => {
        const d = deferred<FileEntry[]>();
        answers.push(d);
        return d.promise;
      },
    } as unknown as PaneOps;
    let state = initialPaneState();
    const show = paneLoader(
      () => ({ ops, sort: { key: 'name', desc: false } }),
      (change) => (state = change(state)),
      () => {},
    );
    // The pane opens /tmp; an upload into it finishes before the listing answers.
    const opening = show('/tmp');
    await Promise.resolve();
    show.reload(state.dir);
    await Promise.resolve();
    await Promise.resolve();
    expect(answers).toHaveLength(2);
    answers[0].resolve([entry('old')]);
    answers[1].resolve([entry('old'), entry('uploaded')]);
    await opening;
    await vi.waitFor(() => expect(state.entries.map((e) => e.name)).toEqual(['old', 'uploaded']));
    expect(state.dir).toBe('/tmp');

    // Once shown, a reload lists the shown folder.
    show.reload(state.dir);
    await Promise.resolve();
    await Promise.resolve();
    expect(answers).toHaveLength(3);
  });

  it('does nothing without a side record', async () => {
    const show = paneLoader(
      () => ({ ops: null, sort: { key: 'name', desc: false } }),
      () => {},
      () => {},
    );
    expect(await show('/')).toBe(false);
  });
});

const ctx = (fields: Partial<PaneContext> & { state: PaneState }): PaneContext => ({
  side: 'remote',
  connected: true,
  otherDir: '/home/me',
  ...fields,
});

describe('manager keys', () => {
  const base = paneWith(['a', 'b'], { cursor: '/d/a' });
  it.each([
    ['Tab', {}, 'switch'],
    ['F2', {}, 'action:rename'],
    ['F4', {}, 'action:edit'],
    ['F5', {}, 'action:copy'],
    ['F7', {}, 'action:newFolder'],
    ['F8', {}, 'action:delete'],
    ['Delete', {}, 'action:delete'],
    ['Backspace', { ctrl: true }, 'action:delete'],
    ['Backspace', {}, 'up'],
    ['Enter', {}, 'open:a'],
    ['Escape', {}, 'terminal'],
    ['a', { ctrl: true }, 'state'],
    ['x', {}, 'ignored'],
  ])('%s %j on a connected remote pane: %s', (key, mods, outcome) => {
    const o = managerKey({ key, ctrl: false, shift: false, ...mods }, ctx({ state: base }), true);
    const text = o.kind === 'action' ? `action:${o.action}` : o.kind === 'open' ? `open:${o.entry.name}` : o.kind;
    expect(text).toBe(outcome);
  });

  it.each(['F8', 'Delete', 'F2', 'F5', 'F7'])('%s does nothing on a disconnected remote pane, and goes no further', (key) => {
    const o = managerKey({ key, ctrl: false, shift: false }, ctx({ state: base, connected: false }), true);
    expect(o.kind).toBe('nothing');
  });

  it('Ctrl+Backspace does nothing on a disconnected remote pane', () => {
    expect(managerKey({ key: 'Backspace', ctrl: true, shift: false }, ctx({ state: base, connected: false }), true).kind).toBe(
      'nothing',
    );
  });

  it('Escape clears the marks before it leaves', () => {
    const o = managerKey(
      { key: 'Escape', ctrl: false, shift: false },
      ctx({ state: { ...base, selected: new Set(['/d/a']) } }),
      true,
    );
    expect(o.kind === 'state' && o.state.selected.size).toBe(0);
  });

  it('Backspace at the root does nothing; Enter on ".." goes up', () => {
    const root = { ...base, dir: '/' };
    expect(managerKey({ key: 'Backspace', ctrl: false, shift: false }, ctx({ state: root }), false).kind).toBe('nothing');
    expect(
      managerKey({ key: 'Enter', ctrl: false, shift: false }, ctx({ state: { ...base, cursor: PARENT_ROW } }), true).kind,
    ).toBe('up');
  });

  it.each([
    [
      'local side, no session',
      { side: 'local', connected: false },
      { rename: true, edit: false, copy: false, newFolder: true, delete: true },
    ],
    [
      'remote folder row',
      { state: paneWith(['a'], { cursor: '/d/a', entries: [entry('a', { is_dir: true })] }) },
      { rename: true, edit: false, copy: true, newFolder: true, delete: true },
    ],
    ['other pane without a folder', { otherDir: null }, { rename: true, edit: true, copy: false, newFolder: true, delete: true }],
    [
      'two marked',
      { state: { ...base, selected: new Set(['/d/a', '/d/b']) } },
      { rename: false, edit: false, copy: true, newFolder: true, delete: true },
    ],
  ] as const)('actions on %s', (_name, fields, enabled) => {
    expect(actionsEnabled(ctx({ state: base, ...(fields as Partial<PaneContext>) }))).toEqual(enabled);
  });
});

describe('context menu', () => {
  const state = paneWith(['a', 'b']);
  const file = state.entries[0];
  const folder = entry('docs', { is_dir: true });
  const labels = (c: PaneContext, clicked: FileEntry | null, targets: FileEntry[]) =>
    menuItems(c, clicked, targets).map((i) => `${i.separatorBefore ? '|' : ''}${i.label}`);

  it.each([
    [
      'remote file',
      ctx({ state }),
      file,
      [file],
      [
        'files.edit',
        'files.open_with',
        'files.copy_to_mac',
        'files.copy_path',
        '|common.rename',
        'files.permissions',
        'common.delete',
        '|files.new_folder',
        'files.refresh',
      ],
    ],
    [
      'local file',
      ctx({ state, side: 'local' }),
      file,
      [file],
      [
        'files.open',
        'files.open_with',
        'files.copy_to_server',
        'files.copy_path',
        '|common.rename',
        'files.permissions',
        'files.trash',
        '|files.new_folder',
        'files.refresh',
      ],
    ],
    [
      'remote folder',
      ctx({ state }),
      folder,
      [folder],
      [
        'files.open',
        'files.copy_to_mac',
        'files.copy_path',
        '|common.rename',
        'files.permissions',
        'common.delete',
        '|files.new_folder',
        'files.refresh',
      ],
    ],
    [
      'two rows',
      ctx({ state }),
      file,
      state.entries,
      ['files.copy_to_mac', '|files.permissions', 'common.delete', '|files.new_folder', 'files.refresh'],
    ],
    ['empty space', ctx({ state }), null, [], ['files.new_folder', 'files.refresh']],
    [
      'a disconnected remote file',
      ctx({ state, connected: false }),
      file,
      [file],
      ['files.edit', 'files.copy_path', '|common.rename', 'common.delete'],
    ],
    ['empty space, disconnected', ctx({ state, connected: false }), null, [], []],
  ] as const)('%s', (_name, c, clicked, targets, expected) => {
    expect(labels(c, clicked, [...targets])).toEqual(expected);
  });
});

describe('where the remote pane starts', () => {
  async function run(fields: {
    firstRun: boolean;
    dropDir?: string | null;
    follow?: boolean;
    terminal?: string | null;
    paneDir?: string | null;
    filesDir?: string | null;
    good: string[];
  }) {
    const tried: string[] = [];
    let loads = 0;
    await startRemotePane({
      firstRun: fields.firstRun,
      dropDir: fields.dropDir ?? null,
      follow: fields.follow ?? true,
      terminalDir: async () => fields.terminal ?? null,
      paneDir: fields.paneDir ?? null,
      filesDir: fields.filesDir ?? null,
      show: async (p) => {
        loads += 1;
        tried.push(p);
        return fields.good.includes(p);
      },
      loads: () => loads,
      current: () => true,
    });
    return tried;
  }
  it.each([
    [{ firstRun: true, dropDir: '/drop', terminal: '/term', filesDir: '/last', good: ['/drop'] }, ['/drop']],
    [{ firstRun: true, dropDir: '/drop', terminal: '/term', filesDir: '/last', good: ['/term'] }, ['/drop', '/term']],
    [{ firstRun: true, terminal: '/term', filesDir: '/last', follow: false, good: ['/last'] }, ['/last']],
    [{ firstRun: true, terminal: '/term', filesDir: '/last', good: [] }, ['/term', '/last', '.']],
    [{ firstRun: false, dropDir: '/drop', terminal: '/term', paneDir: '/pane', filesDir: '/last', good: ['/pane'] }, ['/pane']],
    [{ firstRun: false, terminal: '/term', good: ['.'] }, ['.']],
  ])('%j tries %j', async (fields, tried) => expect(await run(fields)).toEqual(tried));

  it('stops when a newer start begins', async () => {
    let current = true;
    const tried: string[] = [];
    await startRemotePane({
      firstRun: true,
      dropDir: null,
      follow: true,
      terminalDir: async () => {
        current = false;
        return '/term';
      },
      paneDir: null,
      filesDir: '/last',
      show: async (p) => {
        tried.push(p);
        return false;
      },
      loads: () => 0,
      current: () => current,
    });
    expect(tried).toEqual([]);
  });

  it('leaves a folder the user opened meanwhile shown', async () => {
    // The user opens a folder while the terminal's folder is being asked for,
    // and while the first folder tried is failing.
    for (const userAt of ['terminal', 'show'] as const) {
      let loads = 0;
      const tried: string[] = [];
      await startRemotePane({
        firstRun: true,
        dropDir: userAt === 'show' ? '/gone' : null,
        follow: true,
        terminalDir: async () => {
          if (userAt === 'terminal') loads += 1;
          return '/term';
        },
        paneDir: null,
        filesDir: '/last',
        show: async (p) => {
          loads += 1;
          tried.push(p);
          if (userAt === 'show') loads += 1;
          return false;
        },
        loads: () => loads,
        current: () => true,
      });
      expect(tried, userAt).toEqual(userAt === 'show' ? ['/gone'] : []);
    }
  });
});
