import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { FileEntry, TransferProgress, TransferSummary } from '../../api';
import type { Channel } from '../../shell';
import { useSettings } from '../../stores/settings';
import { useUi } from '../../stores/ui';
import { TransferQueue, nextTransferId, type QueueHost, type Side, type TransferCalls } from './queue';
import { settle } from '../../test/settle';

// A fake of the four commands: every call waits until the test settles it.
interface Call {
  command: 'sftp_upload' | 'sftp_download';
  sid: number;
  path: string;
  destination: string;
  overwrite: boolean;
  transfer: number;
  progress: Channel<TransferProgress>;
  archive: boolean;
  settled: boolean;
  resolve(summary: TransferSummary): void;
  reject(error: unknown): void;
}

function fakeCalls() {
  const calls: Call[] = [];
  const cancelled: number[] = [];
  let localEntries: (paths: string[]) => Promise<FileEntry[]> = async (paths) => paths.map((p) => file(p));
  const make =
    (command: Call['command']): TransferCalls['sftpUpload'] =>
    (sid, path, destination, overwrite, transfer, progress, archive) =>
      new Promise<TransferSummary>((resolve, reject) => {
        const call: Call = {
          command,
          sid,
          path,
          destination,
          overwrite,
          transfer,
          progress,
          archive,
          settled: false,
          resolve: (s) => {
            call.settled = true;
            resolve(s);
          },
          reject: (e) => {
            call.settled = true;
            reject(e);
          },
        };
        calls.push(call);
      });
  const api: TransferCalls = {
    sftpUpload: make('sftp_upload'),
    sftpDownload: make('sftp_download'),
    transferCancel: async (transfer: number) => {
      cancelled.push(transfer);
      return null;
    },
    localEntries: (paths: string[]) => localEntries(paths),
  };
  return {
    api,
    calls,
    cancelled,
    failLocalEntries(error: unknown) {
      localEntries = async () => {
        throw error;
      };
    },
    // The calls not answered yet, by the name of what they carry.
    open: () => calls.filter((c) => !c.settled).map((c) => c.path.split('/').pop()),
    last: (name: string) => [...calls].reverse().find((c) => c.path.endsWith(`/${name}`))!,
  };
}

function file(path: string, fields: Partial<FileEntry> = {}): FileEntry {
  return {
    name: path.split('/').pop()!,
    path,
    kind: 'file',
    is_dir: false,
    size: 10,
    modified: null,
    permissions: null,
    target: null,
    ...fields,
  };
}
const folder = (path: string) => file(path, { kind: 'dir', is_dir: true });

const summary = (skipped = 0): TransferSummary => ({ files: 1, bytes: 10, skipped });
const exists = { code: 'already_exists', message: 'it exists', detail: null };

function host(fields: Partial<{ sid: number | null; folders: Partial<Record<Side, string | null>> }> = {}) {
  const reloads: Side[] = [];
  const folders = { local: '/home/me', remote: '/srv', ...fields.folders };
  const h: QueueHost = {
    sessionId: () => (fields.sid === undefined ? 7 : fields.sid),
    folderOf: (side) => folders[side] ?? null,
    reload: (side) => reloads.push(side),
  };
  return { host: h, reloads };
}

let toasts: { kind: string; text: string; detail?: string }[] = [];
const realToast = useUi.getState().toast;
beforeEach(() => {
  toasts = [];
  useUi.setState({ toast: (kind, text, detail) => toasts.push(detail === undefined ? { kind, text } : { kind, text, detail }) });
  useSettings.setState({ locale: 'en', filesArchive: false });
});
afterEach(() => {
  useUi.setState({ toast: realToast });
});

function setup(hostFields?: Parameters<typeof host>[0]) {
  const fake = fakeCalls();
  const queue = new TransferQueue(fake.api);
  const h = host(hostFields);
  queue.host = h.host;
  const rows = () => queue.view.getState().rows.map((r) => `${r.name}${r.waiting ? ' (waiting)' : ''}`);
  return { fake, queue, reloads: h.reloads, rows };
}

describe('the order jobs start in', () => {
  // Each step ends one running job and names what runs afterwards.
  const cases: { name: string; entries: FileEntry[]; steps: [string | null, string[]][] }[] = [
    {
      name: 'a folder then two files: the folder alone, then both files together',
      entries: [folder('/l/dir'), file('/l/a'), file('/l/b')],
      steps: [
        [null, ['dir']],
        ['dir', ['a', 'b']],
        ['a', ['b']],
        ['b', []],
      ],
    },
    {
      name: 'two files then a folder: both files, the folder once both have ended',
      entries: [file('/l/a'), file('/l/b'), folder('/l/dir')],
      steps: [
        [null, ['a', 'b']],
        ['a', ['b']],
        ['b', ['dir']],
        ['dir', []],
      ],
    },
    {
      name: 'four files: three at once, the fourth when one ends',
      entries: [file('/l/a'), file('/l/b'), file('/l/c'), file('/l/d')],
      steps: [
        [null, ['a', 'b', 'c']],
        ['b', ['a', 'c', 'd']],
      ],
    },
    {
      name: 'a file that fits waits behind a folder that does not',
      entries: [file('/l/a'), folder('/l/dir'), file('/l/b')],
      steps: [
        [null, ['a']],
        ['a', ['dir']],
        ['dir', ['b']],
      ],
    },
  ];
  it.each(cases)('$name', async ({ entries, steps }) => {
    const { fake, queue } = setup();
    queue.queueTransfers('local', entries);
    for (const [ended, running] of steps) {
      if (ended !== null) fake.last(ended).resolve(summary());
      await settle();
      expect(fake.open()).toEqual(running);
    }
  });

  it('gives every job a row that waits until it starts, and takes it away at the end', async () => {
    const { fake, queue, rows, reloads } = setup();
    queue.queueTransfers('local', [folder('/l/dir'), file('/l/a')]);
    expect(rows()).toEqual(['dir', 'a (waiting)']);
    fake.last('dir').resolve(summary());
    await settle();
    expect(rows()).toEqual(['a']);
    expect(reloads).toEqual(['remote']);
  });
});

describe('queueing', () => {
  it.each([
    { name: 'no live session', sid: null, folders: {}, entries: [file('/l/a')], folder: undefined },
    { name: 'no destination folder', sid: 7, folders: { remote: null }, entries: [file('/l/a')], folder: undefined },
    { name: 'no entries', sid: 7, folders: {}, entries: [], folder: '/x' },
  ])('does nothing with $name', async ({ sid, folders, entries, folder: to }) => {
    const { fake, queue, rows } = setup({ sid, folders });
    queue.queueTransfers('local', entries, to);
    await settle();
    expect(fake.calls).toHaveLength(0);
    expect(rows()).toEqual([]);
  });

  it('sends uploads and downloads with the session, the destination and fresh ids', async () => {
    const { fake, queue } = setup();
    queue.queueTransfers('local', [file('/l/a')]);
    queue.queueTransfers('remote', [file('/srv/b')], '/tmp/in');
    await settle();
    const [up, down] = fake.calls;
    expect([up.command, up.sid, up.path, up.destination, up.overwrite]).toEqual(['sftp_upload', 7, '/l/a', '/srv', false]);
    expect([down.command, down.path, down.destination]).toEqual(['sftp_download', '/srv/b', '/tmp/in']);
    expect(down.transfer).toBe(up.transfer + 1);
    // Another file manager's jobs never reuse an id.
    expect(nextTransferId()).toBe(down.transfer + 1);
  });

  it('merges the progress messages into the row', async () => {
    const { fake, queue } = setup();
    queue.queueTransfers('local', [file('/l/a')]);
    await settle();
    fake.last('a').progress.deliver({ done: 0, total: 2048 });
    fake.last('a').progress.deliver({ done: 1024, total: 2048 });
    expect(queue.view.getState().rows[0]).toMatchObject({ name: 'a', done: 1024, total: 2048, waiting: false });
  });

  it.each([
    { archiveSetting: false, entry: folder('/l/dir'), archive: false },
    { archiveSetting: true, entry: folder('/l/dir'), archive: true },
    { archiveSetting: true, entry: file('/l/dir'), archive: false },
  ])(
    'asks for an archive ($archive) with the setting $archiveSetting and is_dir $entry.is_dir',
    async ({ archiveSetting, entry, archive }) => {
      useSettings.setState({ filesArchive: archiveSetting });
      const { fake, queue } = setup();
      queue.queueTransfers('local', [entry]);
      await settle();
      expect(fake.calls[0].archive).toBe(archive);
    },
  );

  it('uploads dropped paths into the given folder, and nothing when they cannot be read', async () => {
    const { fake, queue, rows } = setup();
    await queue.uploadDroppedPaths(['/l/a', '/l/b'], '/srv/in');
    await settle();
    expect(fake.calls.map((c) => [c.command, c.path, c.destination])).toEqual([
      ['sftp_upload', '/l/a', '/srv/in'],
      ['sftp_upload', '/l/b', '/srv/in'],
    ]);

    const second = setup();
    second.fake.failLocalEntries({ code: 'not_found', message: 'gone', detail: null });
    await second.queue.uploadDroppedPaths(['/l/gone']);
    await settle();
    expect(second.fake.calls).toHaveLength(0);
    expect(second.rows()).toEqual([]);
    expect(toasts.filter((t) => t.kind === 'error')).toEqual([]);
    expect(rows()).toEqual(['a', 'b']);
  });
});

describe('the overwrite question', () => {
  it('asks a single job with Cancel, Replace and Skip only, and Replace tries again with overwrite', async () => {
    const { fake, queue, rows } = setup();
    queue.queueTransfers('local', [file('/l/a')]);
    await settle();
    fake.last('a').reject(exists);
    await settle();
    expect(queue.view.getState().question).toMatchObject({ name: 'a', several: false });
    queue.answer('replace');
    await settle();
    expect(fake.calls.map((c) => c.overwrite)).toEqual([false, true]);
    fake.last('a').resolve(summary());
    await settle();
    expect(rows()).toEqual([]);
    expect(toasts).toEqual([{ kind: 'success', text: 'Uploaded to the server: 1 item' }]);
  });

  it('"Replace all" answers the later conflicts of the batch, and a new batch asks again', async () => {
    const { fake, queue } = setup();
    queue.queueTransfers('local', [file('/l/a'), file('/l/b'), file('/l/c'), file('/l/d')]);
    await settle();
    fake.last('a').reject(exists);
    fake.last('b').reject(exists);
    await settle();
    expect(queue.view.getState().question).toMatchObject({ name: 'a', several: true });
    queue.answer('all');
    await settle();
    // b's question is answered without a dialog; d starts with overwrite at once.
    expect(queue.view.getState().question).toBeNull();
    expect(fake.calls.filter((c) => c.overwrite).map((c) => c.path)).toEqual(['/l/a', '/l/b']);
    fake.last('c').resolve(summary());
    await settle();
    expect(fake.last('d').overwrite).toBe(true);
    for (const name of ['a', 'b', 'd']) fake.last(name).resolve(summary());
    await settle();
    expect(toasts).toEqual([{ kind: 'success', text: 'Uploaded to the server: 4 items' }]);

    queue.queueTransfers('local', [file('/l/e')]);
    await settle();
    expect(fake.last('e').overwrite).toBe(false);
    fake.last('e').reject(exists);
    await settle();
    expect(queue.view.getState().question).toMatchObject({ name: 'e', several: false });
  });

  it('"Skip all" skips the later conflicts without a message', async () => {
    const { fake, queue, rows } = setup();
    queue.queueTransfers('local', [file('/l/a'), file('/l/b')]);
    await settle();
    fake.last('a').reject(exists);
    fake.last('b').reject(exists);
    await settle();
    queue.answer('skip_all');
    await settle();
    expect(queue.view.getState().question).toBeNull();
    expect(fake.calls).toHaveLength(2);
    expect(rows()).toEqual([]);
    expect(toasts).toEqual([]);
  });

  it('"Cancel" drops the waiting jobs and lets the running ones finish', async () => {
    const { fake, queue, rows } = setup();
    queue.queueTransfers('local', [file('/l/a'), file('/l/b'), file('/l/c'), folder('/l/dir'), file('/l/d')]);
    await settle();
    expect(rows()).toEqual(['a', 'b', 'c', 'dir (waiting)', 'd (waiting)']);
    fake.last('a').reject(exists);
    await settle();
    queue.answer('cancel');
    await settle();
    expect(rows()).toEqual(['b', 'c']);
    fake.last('b').resolve(summary());
    fake.last('c').resolve(summary());
    await settle();
    expect(fake.calls.map((c) => c.path)).toEqual(['/l/a', '/l/b', '/l/c']);
    expect(fake.cancelled).toEqual([]);
    expect(toasts).toEqual([{ kind: 'success', text: 'Uploaded to the server: 2 items' }]);
  });

  it('shows a second conflict of the same job as an error', async () => {
    const { fake, queue } = setup();
    queue.queueTransfers('local', [file('/l/a')]);
    await settle();
    fake.last('a').reject(exists);
    await settle();
    queue.answer('replace');
    await settle();
    fake.last('a').reject({ code: 'already_exists', message: 'a remote file is in the way', detail: '/srv/a' });
    await settle();
    expect(toasts).toEqual([{ kind: 'error', text: 'a: Something with this name already exists', detail: '/srv/a' }]);
  });
});

describe('cancelling', () => {
  it('takes a waiting job away without a command, and asks the back end for a running one', async () => {
    const { fake, queue, rows } = setup();
    queue.queueTransfers('local', [folder('/l/dir'), file('/l/a')]);
    await settle();
    const waiting = queue.view.getState().rows[1].id;
    queue.cancelTransfer(waiting);
    expect(rows()).toEqual(['dir']);
    expect(fake.cancelled).toEqual([]);

    const running = queue.view.getState().rows[0].id;
    queue.cancelTransfer(running);
    await settle();
    expect(fake.cancelled).toEqual([running]);
    // The row stays until the command returns.
    expect(rows()).toEqual(['dir']);
    fake.last('dir').reject({ code: 'cancelled', message: 'the transfer was cancelled', detail: null });
    await settle();
    expect(rows()).toEqual([]);
    expect(fake.calls).toHaveLength(1);
    expect(toasts).toEqual([]);
  });
});

describe('outcomes', () => {
  it('one folder holding three links uploaded and one file downloaded: two toasts, the detail on the first', async () => {
    const { fake, queue } = setup();
    queue.queueTransfers('local', [folder('/l/links')]);
    queue.queueTransfers('remote', [file('/srv/notes.txt')]);
    await settle();
    fake.last('links').resolve({ files: 0, bytes: 0, skipped: 3 });
    await settle();
    fake.last('notes.txt').resolve(summary());
    await settle();
    expect(toasts).toEqual([
      { kind: 'success', text: 'Uploaded to the server: 1 item', detail: 'Not copied: 3 links and special files' },
      // "this Mac" reads as this build's platform texts make it.
      { kind: 'success', text: 'Copied to this computer: 1 item' },
    ]);
  });

  it('a download alone carries the detail itself', async () => {
    const { fake, queue } = setup();
    queue.queueTransfers('remote', [folder('/srv/d')]);
    await settle();
    fake.last('d').resolve({ files: 2, bytes: 4, skipped: 1 });
    await settle();
    expect(toasts).toEqual([
      { kind: 'success', text: 'Copied to this computer: 1 item', detail: 'Not copied: 1 link or special file' },
    ]);
  });

  it.each([
    {
      error: { code: 'invalid', message: 'the local path has no file name', detail: null },
      text: 'a: the local path has no file name',
    },
    {
      error: 'missing argument transfer of sftp_upload',
      text: 'a: Something went wrong',
      detail: 'missing argument transfer of sftp_upload',
    },
    { error: { code: 'not_found', message: 'no such file', detail: '/l/a' }, text: 'a: It no longer exists', detail: '/l/a' },
    { error: { code: 'cancelled', message: 'cancelled', detail: null }, text: null },
  ])('a failure $error shows $text', async ({ error, text, detail }) => {
    const { fake, queue, rows } = setup();
    queue.queueTransfers('local', [file('/l/a')]);
    await settle();
    fake.last('a').reject(error);
    await settle();
    const expected = text === null ? [] : [detail === undefined ? { kind: 'error', text } : { kind: 'error', text, detail }];
    expect(toasts).toEqual(expected);
    expect(rows()).toEqual([]);
  });
});
