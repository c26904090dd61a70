// End-to-end cases of the program's end while transfers run, each against a
// devhost of its own: ended by SIGTERM it cancels an upload or a download and
// lets its clean-up run first, so nothing stays under the final name and no
// partial file or temporary stays beside it, and the next start tells that
// it never arrived; killed outright it cannot clean up, and the next start
// names what is left, once, in the window. The harness sshd's SFTP
// subsystem is the proxy, slowed so the transfers surely still run when the
// signal comes; it runs on this machine, so the server's side is read on disk.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startDevhost } from './harness.mjs';
import { openWith } from './shell_tests.mjs';
import { startSshd } from './sshd.mjs';
import { connectedTab } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark', tips: false, autoReconnect: false };
const WAIT = 15_000;
const EXIT_WAIT = 30_000;
// Sparse: nothing is written for it, and through the slowed proxy it takes minutes.
const SIZE = 512 * 1024 * 1024;
const NAME = 'big.bin';

function sparseFile(path) {
  writeFileSync(path, '');
  truncateSync(path, SIZE);
}

function within(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`waited ${ms / 1000} s for ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// A slowed sshd, a devhost of its own with a data folder that outlives it, a
// local folder, and a fresh folder in the server user's home.
async function exitRig(page, run) {
  const proxyDir = mkdtempSync(join(tmpdir(), 'kelvo-e2e-proxy-'));
  chmodSync(proxyDir, 0o777);
  // Each request on the big file passes 10 ms late: some MB a second. An
  // upload writes a temporary of a name of its own: every write is slowed.
  writeFileSync(join(proxyDir, 'script'), `delay write * 10\ndelay read ${NAME} 10\n`);
  const dataDir = mkdtempSync(join(tmpdir(), 'kelvo-e2e-exit-data-'));
  const local = mkdtempSync(join(tmpdir(), 'kelvo-e2e-exit-local-'));
  const running = [];
  let remoteDir = null;
  try {
    const sshd = await startSshd({ sftpProxy: proxyDir });
    running.push(sshd);
    if (sshd.unavailable) {
      const error = new Error(`needs the harness sshd: ${sshd.unavailable}`);
      error.skipped = true;
      throw error;
    }
    const start = async () => {
      const devhost = await startDevhost({ dataDir });
      running.push(devhost);
      await openWith(page, devhost, DONE);
      return devhost;
    };
    const devhost = await start();
    const { tabId } = await connectedTab(page, sshd, 'exit');
    const id = await page.evaluate((tab) => window.__KELVO_TEST__.terminal.sessionOf(tab).liveSessionId, tabId);
    const home = await page.evaluate((sid) => window.__KELVO_TEST__.api.sftpHome(sid), id);
    const folder = `kelvo-e2e-exit-${randomBytes(4).toString('hex')}`;
    await page.evaluate(([sid, at, n]) => window.__KELVO_TEST__.api.sftpMkdir(sid, at, n), [id, home, folder]);
    remoteDir = `${home.replace(/\/$/, '')}/${folder}`;
    await run({ sshd, devhost, id, dataDir, local, remoteDir, start });
  } finally {
    for (const fixture of running.reverse()) await fixture.stop?.().catch(() => {});
    for (const dir of [proxyDir, dataDir, local, remoteDir]) if (dir) rmSync(dir, { recursive: true, force: true });
  }
}

// Starts the transfer in the page and waits until its bytes move.
async function transferMoving(page, direction, id, source, destination) {
  await page.evaluate(
    ([kind, sid, from, to]) => {
      const { api, Channel } = window.__KELVO_TEST__;
      const progress = new Channel();
      window.__exitTransfer = { done: 0, answer: null };
      progress.onmessage = (message) => {
        const p = typeof message === 'string' ? JSON.parse(message) : message;
        window.__exitTransfer.done = Math.max(window.__exitTransfer.done, p.done);
      };
      const call =
        kind === 'upload'
          ? api.sftpUpload(sid, from, to, false, 1, progress)
          : api.sftpDownload(sid, from, to, false, 1, progress);
      call.then(
        (summary) => (window.__exitTransfer.answer = JSON.stringify(summary)),
        (error) => (window.__exitTransfer.answer = JSON.stringify(error)),
      );
    },
    [direction, id, source, destination],
  );
  await page.waitForFunction(() => window.__exitTransfer.done > 0, null, { timeout: WAIT });
  assert.equal(await page.evaluate(() => window.__exitTransfer.answer), null, 'the transfer ended before the signal');
}

async function signalled(devhost, signal) {
  return within(devhost.kill(signal), EXIT_WAIT, `kelvo-devhost to end after ${signal}`);
}

const notesFile = (dataDir) => join(dataDir, 'transfers.json');
const noticeDialog = (page) => page.getByRole('dialog', { name: 'Transfers did not finish' });

// A page that has started and drawn since: whatever it shows at start is up.
async function settled(page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// An upload's temporaries beside its target.
const temporaries = (remoteDir) => readdirSync(remoteDir).filter((n) => n.startsWith('.kelvo-') && n.endsWith('.part'));

// Where each direction starts from, whether it is writing while it runs, and
// the folder that must be empty once the devhost has cleaned up.
const ways = [
  {
    direction: 'upload',
    label: 'an upload',
    what: 'removes its temporary from the server',
    prepare: ({ local }) => sparseFile(join(local, NAME)),
    paths: ({ local, remoteDir }) => [join(local, NAME), remoteDir],
    writing: ({ remoteDir }) => temporaries(remoteDir).length === 1 && !existsSync(join(remoteDir, NAME)),
    emptied: ({ remoteDir }) => remoteDir,
  },
  {
    direction: 'download',
    label: 'a download',
    what: 'removes its partial file',
    prepare: ({ remoteDir }) => {
      sparseFile(join(remoteDir, NAME));
      chmodSync(join(remoteDir, NAME), 0o644);
    },
    paths: ({ local, remoteDir }) => [`${remoteDir}/${NAME}`, local],
    writing: ({ local }) => existsSync(join(local, `${NAME}.part`)),
    emptied: ({ local }) => local,
  },
];

export const tests = [
  ...ways.map((way) => ({
    name: `exit: SIGTERM during ${way.label} cancels it and ${way.what} before the devhost ends`,
    timeoutMs: 120_000,
    async run({ page }) {
      await exitRig(page, async (rig) => {
        way.prepare(rig);
        await transferMoving(page, way.direction, rig.id, ...way.paths(rig));
        assert.ok(way.writing(rig), `the ${way.direction} is writing`);
        assert.ok(existsSync(notesFile(rig.dataDir)), `the running ${way.direction} is noted`);
        const ended = await signalled(rig.devhost, 'SIGTERM');
        assert.deepEqual(ended, { code: 0, signal: null }, 'the devhost ended by itself');
        assert.deepEqual(readdirSync(way.emptied(rig)), [], `the ${way.direction} left something behind`);
        const kept = JSON.parse(readFileSync(notesFile(rig.dataDir), 'utf8'));
        assert.deepEqual(
          kept.map((n) => [n.direction, n.closed, n.left]),
          [[way.direction, true, []]],
          'the stopped transfer is kept for the next start, with nothing left behind',
        );

        // The next start tells the user that it never arrived.
        await rig.start();
        const notice = noticeDialog(page);
        await notice.waitFor({ timeout: WAIT });
        const text = await notice.innerText();
        assert.ok(text.includes('Did not finish: Kelvo was closed'), text);
        assert.ok(text.includes(way.direction === 'upload' ? 'Upload to exit' : 'Download from exit'), text);
      });
    },
  })),
  {
    name: 'exit: an upload cut short by kill -9 is named at the next start, once, with its paths',
    timeoutMs: 150_000,
    async run({ page }) {
      await exitRig(page, async ({ devhost, id, dataDir, local, remoteDir, start }) => {
        sparseFile(join(local, NAME));
        await transferMoving(page, 'upload', id, join(local, NAME), remoteDir);
        const ended = await signalled(devhost, 'SIGKILL');
        assert.equal(ended.signal, 'SIGKILL');
        // Only the temporary is left: the target was never written.
        const left = temporaries(remoteDir);
        assert.equal(left.length, 1, 'nothing could clean up after a killed process');
        assert.equal(existsSync(join(remoteDir, NAME)), false, 'the upload wrote its target');

        await start();
        const notice = noticeDialog(page);
        await notice.waitFor({ timeout: WAIT });
        const text = await notice.innerText();
        // The server by its saved host's name, and exactly what is left there.
        assert.ok(text.includes('Upload to exit'), text);
        assert.ok(text.includes(`${remoteDir}/${NAME}`), `the server's path is named: ${text}`);
        assert.ok(text.includes(`Left on the server: ${remoteDir}/${left[0]}`), `the temporary is named: ${text}`);
        assert.ok(text.includes(join(local, NAME)), `the local path is named: ${text}`);
        await notice.locator('.modal-foot button', { hasText: 'Close' }).click();
        await notice.waitFor({ state: 'detached', timeout: WAIT });
        assert.equal(existsSync(notesFile(dataDir)), false, 'told once, the note leaves the data folder');

        // Once: a page started again says nothing more.
        await page.reload();
        await page.waitForFunction(() => window.__KELVO_TEST__.stores.useVault.getState().loaded, null, { timeout: WAIT });
        await settled(page);
        assert.equal(await noticeDialog(page).count(), 0, 'the notice came a second time');
      });
    },
  },
];
