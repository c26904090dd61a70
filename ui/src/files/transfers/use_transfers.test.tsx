import { act } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { FileEntry } from '../../api';
import { newTabState, useUi } from '../../stores/ui';
import { render } from '../../test/render';
import { TransferQueue } from './queue';
import { parentOf, placeOfDroppedEntry, usePendingDrop } from './use_transfers';

const entry = (path: string, kind: FileEntry['kind'], is_dir: boolean): FileEntry => ({
  name: path.split(/[\\/]/).pop()!,
  path,
  kind,
  is_dir,
  size: 0,
  modified: null,
  permissions: null,
  target: null,
});

describe('a path dropped on the local pane', () => {
  it.each([
    [entry('/home/me/photos', 'dir', true), { dir: '/home/me/photos', focus: null }],
    [entry('/home/me/notes.txt', 'file', false), { dir: '/home/me', focus: '/home/me/notes.txt' }],
    // A link to a folder is shown where it lies, not followed.
    [entry('/home/me/link', 'symlink', true), { dir: '/home/me', focus: '/home/me/link' }],
    [entry('/vmlinuz', 'file', false), { dir: '/', focus: '/vmlinuz' }],
  ])('%j is shown as %j', (dropped, place) => {
    expect(placeOfDroppedEntry(dropped)).toEqual(place);
  });

  it.each([
    ['C:\\Users\\me\\a.txt', 'C:\\Users\\me'],
    ['C:\\a.txt', 'C:\\'],
    ['/a/b/', '/a/b'],
  ])('the parent of %s is %s', (path, parent) => {
    expect(parentOf(path)).toBe(parent);
  });
});

describe('usePendingDrop', () => {
  let uploads: [string[], string | null | undefined][] = [];
  const queue = new TransferQueue({
    sftpUpload: () => new Promise(() => {}),
    sftpDownload: () => new Promise(() => {}),
    transferCancel: async () => null,
    localEntries: async () => [],
  });
  queue.uploadDroppedPaths = async (paths, folder) => {
    uploads.push([paths, folder]);
  };
  function Probe({ sid, dir }: { sid: number | null; dir: string | null }) {
    usePendingDrop('t1', queue, sid, dir);
    return null;
  }
  beforeEach(() => {
    uploads = [];
    useUi.setState({ tabs: [{ ...newTabState('h', 'web', false), id: 't1' }] });
  });
  const drop = (dir: string | null) => useUi.getState().patchTab('t1', { filesDrop: { paths: ['/l/a'], dir } });
  const pending = () => useUi.getState().tabs[0].filesDrop ?? null;

  it('waits for a live session, then uploads into the terminal folder and clears the drop', async () => {
    drop('/tmp');
    const view = await render(<Probe sid={null} dir="/home/u" />);
    expect(uploads).toEqual([]);
    await view.rerender(<Probe sid={4} dir="/home/u" />);
    expect(uploads).toEqual([[['/l/a'], '/tmp']]);
    expect(pending()).toBeNull();
  });

  it('without a terminal folder waits for the remote pane to show one', async () => {
    drop(null);
    const view = await render(<Probe sid={4} dir={null} />);
    expect(uploads).toEqual([]);
    expect(pending()).not.toBeNull();
    await view.rerender(<Probe sid={4} dir="/home/u" />);
    expect(uploads).toEqual([[['/l/a'], '/home/u']]);
    // A later drop on the same tab is taken up too.
    await act(async () => drop('/srv'));
    expect(uploads).toEqual([
      [['/l/a'], '/home/u'],
      [['/l/a'], '/srv'],
    ]);
  });
});
