import { execFileSync } from 'node:child_process';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../../api';
import { dropTarget, useDrag } from '../../kit';
import { LOCAL_HOST_ID } from '../../stores/hosts';
import { newTabState, useUi } from '../../stores/ui';
import {
  createOsDropRouter,
  dropFilesOnTab,
  dropPathsText,
  dropPoint,
  shellKindOf,
  shellQuote,
  type FilesPayload,
} from './drops';

describe('shellQuote', () => {
  it.each([
    ['posix', '/tmp/a.txt', '/tmp/a.txt'],
    ['posix', 'C:/Users/me/a,b@c%d+e=f:g-h_i.j', 'C:/Users/me/a,b@c%d+e=f:g-h_i.j'],
    ['posix', "/tmp/it's", "'/tmp/it'\\''s'"],
    ['posix', '/tmp/my file.txt', "'/tmp/my file.txt'"],
    ['posix', 'C:\\Users\\me\\a.txt', "'C:\\Users\\me\\a.txt'"],
    ['posix', '$(touch pwned).txt', "'$(touch pwned).txt'"],
    ['posix', '`id`$HOME', "'`id`$HOME'"],
    ['powershell', 'C:\\Users\\me\\a.txt', "'C:\\Users\\me\\a.txt'"],
    ['powershell', 'C:\\My Files\\a b.txt', "'C:\\My Files\\a b.txt'"],
    ['powershell', '$(touch pwned).txt', "'$(touch pwned).txt'"],
    ['powershell', "it's", "'it''s'"],
    ['powershell', 'a\u2018b\u2019c\u201ad\u201be', "'a\u2018\u2018b\u2019\u2019c\u201a\u201ad\u201b\u201be'"],
    // A leading @ or a comma would mean something to PowerShell unquoted.
    ['powershell', '@a,b', "'@a,b'"],
  ] as const)('%s: %s is typed as %s', (shell, path, typed) => {
    expect(shellQuote(path, shell)).toBe(typed);
  });

  // What a POSIX shell makes of the typed text: each path comes back as it is.
  it.each(['/bin/sh', '/usr/bin/bash'])('%s reads every quoted path back unchanged', (shell) => {
    const paths = ["/tmp/it's", '$(touch pwned).txt', '`id` $HOME ${x}', 'a "b" \\c', "''", 'tab\there', 'ünï cødé'];
    const script = `for p in ${paths.map((p) => shellQuote(p, 'posix')).join(' ')}; do printf '%s\\0' "$p"; done`;
    const out = execFileSync(shell, ['-c', script], {
      encoding: 'utf8',
      cwd: '/',
      env: { PATH: '/usr/bin:/bin' },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    expect(out.split('\0').slice(0, -1)).toEqual(paths);
  });

  it.each([
    ['/usr/bin/pwsh', 'powershell'],
    ['pwsh', 'powershell'],
    ['powershell.exe', 'powershell'],
    ['bash', 'posix'],
    ['zsh', 'posix'],
    ['sh', 'posix'],
  ] as const)('the local shell %s takes the %s form', (program, kind) => {
    expect(shellKindOf(program)).toBe(kind);
  });
});

describe('file drops', () => {
  it('types plain paths as they are and quotes the others so no shell expands them, with a blank after', () => {
    expect(dropPathsText(['/tmp/a.txt', '/tmp/my file.txt', "it's", '$(touch x).txt'], 'posix')).toBe(
      "/tmp/a.txt '/tmp/my file.txt' 'it'\\''s' '$(touch x).txt' ",
    );
  });
});

describe('dropFilesOnTab', () => {
  afterEach(() => vi.restoreAllMocks());

  function controller(fields: { dir?: string | null; live?: number | null } = {}) {
    const typed: string[] = [];
    return {
      typed,
      liveSessionId: fields.live === undefined ? 3 : fields.live,
      insert: (text: string) => typed.push(text),
      workingDirectory: async () => (fields.dir === undefined ? '/tmp' : fields.dir),
    };
  }

  it.each([
    ['bash', "/tmp/a.txt '/tmp/b c.txt' "],
    ['pwsh', "'/tmp/a.txt' '/tmp/b c.txt' "],
  ])('types both quoted paths into a local %s, a blank after, no line end', async (shell, typed) => {
    const sessionShell = vi.spyOn(api, 'sessionShell').mockResolvedValue(shell);
    const c = controller();
    await dropFilesOnTab({ id: 't', hostId: LOCAL_HOST_ID }, c, ['/tmp/a.txt', '/tmp/b c.txt']);
    expect(sessionShell).toHaveBeenCalledWith(3);
    expect(c.typed).toEqual([typed]);
  });

  it('quotes for a POSIX shell when the shell cannot be told', async () => {
    vi.spyOn(api, 'sessionShell').mockRejectedValue({ code: 'session_closed', message: 'closed', detail: null });
    const c = controller();
    await dropFilesOnTab({ id: 't', hostId: LOCAL_HOST_ID }, c, ['$(touch x)']);
    expect(c.typed).toEqual(["'$(touch x)' "]);
  });

  it.each([
    ['/tmp', '/tmp'],
    [null, null],
    ['', null],
  ])('on an SSH tab whose folder is %s opens the file manager with the drop for %s', async (dir, expected) => {
    const tab = newTabState('host-1', 'web', false);
    useUi.setState({ tabs: [tab] });
    const c = controller({ dir });
    await dropFilesOnTab(tab, c, ['/home/me/a.txt']);
    expect(c.typed).toEqual([]);
    expect(useUi.getState().tabs[0]).toMatchObject({ files: true, filesDrop: { paths: ['/home/me/a.txt'], dir: expected } });
  });
});

describe('dropPoint', () => {
  it.each([
    [{ x: 300, y: 150 }, true, 2, { x: 150, y: 75 }],
    [{ x: 300, y: 150 }, true, 1.5, { x: 200, y: 100 }],
    [{ x: 300, y: 150 }, false, 2, { x: 300, y: 150 }],
    [undefined, false, 1, null],
    [{ x: 'left', y: 1 }, false, 1, null],
  ])('%j on Windows %s at ratio %s is %j', (position, windows, ratio, point) => {
    expect(dropPoint(position as never, windows, ratio)).toEqual(point);
  });
});

describe('the system drop router', () => {
  const dropped: { key: string; payload: FilesPayload }[] = [];
  let under: Element | null = null;

  beforeEach(() => {
    dropped.length = 0;
    document.body.innerHTML = '<div id="pane"><div id="row"></div></div><div id="plain"></div>';
    const target = (key: string, accepts = true) =>
      dropTarget<FilesPayload>({
        key,
        accepts: (p) => accepts && p.kind === 'files',
        drop: (payload) => dropped.push({ key, payload }),
      });
    target('pane')(document.getElementById('pane'));
    target('refuses', false)(document.getElementById('row'));
    // Tests pick the element under the pointer by its x position.
    document.elementFromPoint = (x: number) => (under = document.getElementById(x < 100 ? 'row' : 'plain'));
    useDrag.setState({ payload: null, over: null });
  });

  const at = (x: number) => ({ x, y: 10 });

  it('highlights the accepting target under the pointer and drops on it', () => {
    const route = createOsDropRouter();
    route({ type: 'enter', paths: ['/a', '/b'], position: at(500) });
    expect(useDrag.getState()).toEqual({ payload: { kind: 'files', paths: ['/a', '/b'] }, over: null });
    // Over the row, which refuses files: the pane around it takes them.
    route({ type: 'over', paths: ['/a', '/b'], position: at(50) });
    expect(under?.id).toBe('row');
    expect(useDrag.getState().over).toBe('pane');
    route({ type: 'drop', paths: ['/a', '/b'], position: at(50) });
    expect(useDrag.getState()).toEqual({ payload: null, over: null });
    expect(dropped).toEqual([{ key: 'pane', payload: { kind: 'files', paths: ['/a', '/b'] } }]);
  });

  it.each([
    [
      'a leave',
      [{ type: 'enter', paths: ['/a'], position: at(50) }, { type: 'leave' }, { type: 'drop', paths: ['/a'], position: at(50) }],
    ],
    [
      'a drop on no target',
      [
        { type: 'enter', paths: ['/a'], position: at(500) },
        { type: 'drop', paths: ['/a'], position: at(500) },
      ],
    ],
    [
      'an enter without paths',
      [
        { type: 'enter', paths: [], position: at(50) },
        { type: 'over', position: at(50) },
        { type: 'drop', paths: ['/a'], position: at(50) },
      ],
    ],
  ])('drops nothing after %s, and leaves the drag store clear', (_, events) => {
    const route = createOsDropRouter();
    for (const event of events) route(event);
    expect(dropped).toEqual([]);
    expect(useDrag.getState()).toEqual({ payload: null, over: null });
  });

  it('takes up a drag again at the next enter with paths', () => {
    const route = createOsDropRouter();
    route({ type: 'enter', position: at(50) });
    route({ type: 'over', position: at(50) });
    expect(useDrag.getState().over).toBeNull();
    route({ type: 'enter', paths: ['/b'], position: at(50) });
    expect(useDrag.getState().over).toBe('pane');
    route({ type: 'drop', paths: ['/b'], position: at(50) });
    expect(dropped).toEqual([{ key: 'pane', payload: { kind: 'files', paths: ['/b'] } }]);
  });
});
