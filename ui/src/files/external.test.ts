import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api';
import { useUi } from '../stores/ui';

const live = new Map<string, number | null>();
vi.mock('../terminal/registry', () => ({
  sessionOf: (tabId: string) => (live.has(tabId) ? { liveSessionId: live.get(tabId) } : undefined),
}));

const {
  answerExternalChange,
  answerExternalConflict,
  discardTabExternalFiles,
  EXTERNAL_POLL_MS,
  externalTimerRunning,
  openExternal,
  resetExternalFilesForTests,
  useExternalFiles,
  watchExternalFiles,
} = await import('./external');
const { nextTransferId } = await import('./transfers');

const stamp = (size: number, modified_ms = 1000) => ({ size, modified_ms });
const version = (size: number, modified: number | null = 100) => ({ size, modified });

let disk: Record<string, { size: number; modified_ms: number } | null | 'fail'>;
let server: Record<string, { size: number; modified: number | null } | 'gone'>;
let uploads: unknown[][];

beforeEach(() => {
  vi.useFakeTimers();
  resetExternalFilesForTests();
  live.clear();
  live.set('tab-a', 7);
  disk = {};
  server = { '/srv/app.conf': version(10) };
  uploads = [];
  useUi.setState({ toasts: [] });
  vi.spyOn(api, 'sftpOpenExternal').mockImplementation(async (_id, path) => {
    const n = useExternalFiles.getState().files.length + 1;
    const local = `/data/opened/${n}/${path.split('/').pop()}`;
    disk[local] = stamp(10);
    return { local, dir: `/data/opened/${n}`, version: version(10), stamp: stamp(10) };
  });
  vi.spyOn(api, 'localStamp').mockImplementation(async (path) => {
    const s = disk[path];
    if (s === 'fail') throw { code: 'io', message: 'i/o error: gone' };
    return (s ?? null) as never;
  });
  vi.spyOn(api, 'localOpen').mockResolvedValue(null);
  vi.spyOn(api, 'externalDiscard').mockResolvedValue(null);
  vi.spyOn(api, 'sftpVersion').mockImplementation(async (_id, path) => {
    const v = server[path];
    if (!v || v === 'gone') throw { code: 'no_such_file', message: 'no such file or directory', detail: null };
    return v;
  });
  vi.spyOn(api, 'sftpUpload').mockImplementation(async (...args) => {
    uploads.push(args);
    server['/srv/app.conf'] = version(
      disk[args[1] as string] && disk[args[1] as string] !== 'fail' ? (disk[args[1] as string] as { size: number }).size : 0,
      200,
    );
    return { files: 1, bytes: 1, skipped: 0 };
  });
});

afterEach(() => {
  resetExternalFilesForTests();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const files = () => useExternalFiles.getState().files;
const toasts = () => useUi.getState().toasts.map((t) => `${t.kind}:${t.text}`);
async function open(tabId = 'tab-a', remote = '/srv/app.conf') {
  expect(await openExternal(tabId, 7, remote, 'app.conf', '/usr/bin/gedit')).toBeNull();
  return files().at(-1)!;
}
async function tick() {
  await vi.advanceTimersByTimeAsync(EXTERNAL_POLL_MS);
}

describe('external editing', () => {
  it('records an opening with ids from 1 and the program name, and watches from then on', async () => {
    const record = await open();
    expect(record).toMatchObject({ id: 1, tabId: 'tab-a', app: 'gedit', state: 'watching', version: version(10) });
    expect(externalTimerRunning()).toBe(true);
  });

  it('opens the same path of the same tab on the existing copy; another tab gets its own', async () => {
    const first = await open();
    expect(await openExternal('tab-a', 7, '/srv/app.conf', 'app.conf', '/usr/bin/kate')).toBeNull();
    expect(api.localOpen).toHaveBeenCalledWith(first.local, '/usr/bin/kate');
    expect(api.sftpOpenExternal).toHaveBeenCalledTimes(1);
    expect(files()[0].app).toBe('gedit');
    await open('tab-b');
    expect(files().map((f) => f.dir)).toEqual(['/data/opened/1', '/data/opened/2']);
  });

  it('returns an opening failure and records nothing', async () => {
    vi.mocked(api.sftpOpenExternal).mockRejectedValueOnce({
      code: 'permission_denied',
      message: 'permission denied',
      detail: null,
    });
    expect(await openExternal('tab-a', 7, '/srv/x', 'x', null)).toMatchObject({ code: 'permission_denied' });
    expect(files()).toEqual([]);
  });

  it('asks once for two saves, and sends after the version check', async () => {
    const record = await open();
    disk[record.local] = stamp(11, 2000);
    await tick();
    disk[record.local] = stamp(12, 3000);
    await tick();
    expect(files()[0].state).toBe('asking');
    expect(toasts()).toEqual(['info:“app.conf” was saved in another app; its tab asks whether to send it']);
    expect(files()[0].stamp).toEqual(stamp(10));

    // The send-back takes its id from the window's one counter, as the file managers' copies do.
    const next = nextTransferId() + 1;
    await answerExternalChange(record.id, true);
    expect(uploads).toHaveLength(1);
    const [id, local, remoteDir, overwrite, transfer, , archive] = uploads[0];
    expect([id, local, remoteDir, overwrite, transfer, archive]).toEqual([7, record.local, '/srv', true, next, false]);
    expect(files()[0]).toMatchObject({ state: 'watching', stamp: stamp(12, 3000), version: version(12, 200) });
    expect(toasts().at(-1)).toBe('success:app.conf: saved to the server');
  });

  it('a changed server file or a deleted one leads to the conflict; replacing uploads without the check', async () => {
    const record = await open();
    server['/srv/app.conf'] = 'gone';
    disk[record.local] = stamp(11, 2000);
    await tick();
    await answerExternalChange(record.id, true);
    expect(files()[0].state).toBe('conflict');
    expect(uploads).toHaveLength(0);
    expect(files()[0].stamp).toEqual(stamp(10));

    const next = nextTransferId() + 1;
    await answerExternalConflict(record.id, true);
    expect(uploads).toHaveLength(1);
    expect(files()[0].state).toBe('watching');
    expect(uploads[0][4]).toBe(next);
  });

  it('keeping the server’s file meets the same conflict at the next send', async () => {
    const record = await open();
    server['/srv/app.conf'] = version(99, 300);
    disk[record.local] = stamp(11, 2000);
    await tick();
    await answerExternalChange(record.id, true);
    await answerExternalConflict(record.id, false);
    expect(files()[0]).toMatchObject({ state: 'watching', stamp: stamp(11, 2000), version: version(10) });
    // No question until the copy changes again.
    await tick();
    expect(files()[0].state).toBe('watching');
    disk[record.local] = stamp(13, 4000);
    await tick();
    await answerExternalChange(record.id, true);
    expect(files()[0].state).toBe('conflict');
  });

  it('Cancel keeps the server’s file and takes the current stamp', async () => {
    const record = await open();
    disk[record.local] = stamp(11, 2000);
    await tick();
    await answerExternalChange(record.id, false);
    expect(files()[0]).toMatchObject({ state: 'watching', stamp: stamp(11, 2000) });
    await tick();
    expect(files()[0].state).toBe('watching');
  });

  it('sending without a session toasts and waits for the next save', async () => {
    const record = await open();
    disk[record.local] = stamp(11, 2000);
    await tick();
    live.set('tab-a', null);
    await answerExternalChange(record.id, true);
    expect(files()[0]).toMatchObject({ state: 'watching', stamp: stamp(11, 2000) });
    expect(toasts().at(-1)).toBe('error:app.conf: not sent, there is no connection. Save it again once connected.');
    expect(uploads).toHaveLength(0);
  });

  it('"Replace with mine" without a session says so and keeps the question', async () => {
    const record = await open();
    server['/srv/app.conf'] = version(99);
    disk[record.local] = stamp(11, 2000);
    await tick();
    await answerExternalChange(record.id, true);
    live.set('tab-a', null);
    await answerExternalConflict(record.id, true);
    expect(files()[0].state).toBe('conflict');
    expect(toasts().at(-1)).toBe('error:app.conf: not sent, there is no connection. Save it again once connected.');
  });

  it('a failed upload toasts with the detail and does not ask again for the same copy', async () => {
    const record = await open();
    vi.mocked(api.sftpUpload).mockRejectedValueOnce({ code: 'sftp', message: 'file transfer error: x', detail: 'disk full' });
    disk[record.local] = stamp(11, 2000);
    await tick();
    await answerExternalChange(record.id, true);
    expect(files()[0]).toMatchObject({ state: 'watching', stamp: stamp(11, 2000) });
    expect(useUi.getState().toasts.at(-1)).toMatchObject({
      kind: 'error',
      text: 'app.conf: could not be saved to the server',
      detail: 'disk full',
    });
    await tick();
    expect(files()[0].state).toBe('watching');
  });

  it('skips a record whose stamp cannot be read, silently', async () => {
    const record = await open();
    disk[record.local] = 'fail';
    await tick();
    disk[record.local] = null;
    await tick();
    expect(files()[0].state).toBe('watching');
    expect(toasts()).toEqual([]);
  });

  it('never runs two passes at once and reads the stamps one at a time', async () => {
    await open();
    await open('tab-a', '/srv/other.conf');
    let inFlight = 0;
    let most = 0;
    const release: (() => void)[] = [];
    vi.mocked(api.localStamp).mockImplementation(
      () =>
        new Promise((resolve) => {
          inFlight += 1;
          most = Math.max(most, inFlight);
          release.push(() => {
            inFlight -= 1;
            resolve(stamp(10));
          });
        }),
    );
    const first = watchExternalFiles();
    const second = watchExternalFiles();
    await second;
    expect(release).toHaveLength(1);
    release.shift()!();
    await vi.waitFor(() => expect(release).toHaveLength(1));
    release.shift()!();
    await first;
    expect(most).toBe(1);
  });

  it('closing a tab deletes its working folders and stops the timer when none is left', async () => {
    await open();
    await open('tab-b');
    discardTabExternalFiles('tab-a');
    expect(api.externalDiscard).toHaveBeenCalledWith('/data/opened/1');
    expect(externalTimerRunning()).toBe(true);
    discardTabExternalFiles('tab-b');
    expect(files()).toEqual([]);
    expect(externalTimerRunning()).toBe(false);
  });
});
