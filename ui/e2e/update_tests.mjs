// End-to-end cases of updates: the dialog against the real back end and our
// own cloud server's update feed, a package signed for the run by minisign,
// an install target file of the test's own (the devhost never replaces
// itself), and the tabs carried across a restart into a new devhost.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startCloud } from './cloud.mjs';
import { httpRequest, pollUntil, startDevhost } from './harness.mjs';
import { openWith } from './shell_tests.mjs';
import { connectedTab, needSshd, openTab, typeLine, waitScreen, waitStatus } from './ssh_tests.mjs';

const DONE = { setupDone: true, welcomed: true, locale: 'en', theme: 'dark' };
const VERSION = '9.0.0';
const CURRENT = '0.2.3';
const NOTES = 'Faster transfers.\nFewer surprises.';
const WAIT = 20_000;
const OLD_PROGRAM = '#!/bin/sh\necho the old program\n';

// A throwaway key pair and a package signed with it for this platform, as
// the release tooling signs one: the trusted comment names version and platform.
function signedPackage(dir, bytes) {
  const pub = join(dir, 'key.pub');
  const sec = join(dir, 'key.sec');
  const run = (args) => {
    const done = spawnSync('minisign', args, { encoding: 'utf8', timeout: 15_000 });
    if (done.status !== 0) throw new Error(`minisign ${args[0]} failed: ${done.error?.message ?? done.stderr}`);
  };
  run(['-G', '-W', '-f', '-p', pub, '-s', sec]);
  const file = join(dir, 'package');
  writeFileSync(file, bytes);
  run(['-S', '-W', '-s', sec, '-m', file, '-t', `kelvo ${VERSION} linux-${process.arch === 'arm64' ? 'aarch64' : 'x86_64'}`]);
  return {
    publicKey: Buffer.from(readFileSync(pub, 'utf8')).toString('base64'),
    signature: Buffer.from(readFileSync(`${file}.minisig`, 'utf8')).toString('base64'),
  };
}

// The cloud server offering VERSION, a devhost whose installs go to a file
// of ours, and everything needed to look at both and to stop them.
async function updateRig({ dataDir } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'kelvo-e2e-update-'));
  const target = join(dir, 'kelvo');
  writeFileSync(target, OLD_PROGRAM);
  chmodSync(target, 0o755);
  // Sent in slow chunks, so the download spans several progress messages.
  const bytes = randomBytes(512 * 1024);
  const { publicKey, signature } = signedPackage(dir, bytes);
  const cloud = await startCloud();
  let devhost = null;
  try {
    await cloud.control('/_test/update_package', { name: `kelvo-${VERSION}`, base64: bytes.toString('base64'), mode: 'slow' });
    const manifest = {
      version: VERSION,
      notes: NOTES,
      pub_date: '2026-12-01T10:00:00Z',
      platforms: { 'linux-x86_64': { url: `${cloud.address}/updates/packages/kelvo-${VERSION}`, signature } },
    };
    manifest.platforms['linux-aarch64'] = manifest.platforms['linux-x86_64'];
    await cloud.control('/_test/update', { status: 200, manifest: JSON.stringify(manifest) });
    devhost = await startDevhost({
      dataDir,
      args: [...cloud.devhostArgs, '--update-key', publicKey, '--update-target', target],
    });
  } catch (error) {
    await cloud.stop().catch(() => {});
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
  return {
    devhost,
    bytes,
    target,
    async stop() {
      await devhost.stop().catch(() => {});
      await cloud.stop().catch(() => {});
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

async function windowOps(devhost) {
  const answer = await httpRequest(devhost.port, `/__devhost/window-ops?token=${devhost.token}`);
  assert.equal(answer.status, 200);
  return JSON.parse(answer.body);
}

const waitUntil = (what, test, timeout = WAIT) => pollUntil(what, test, timeout);

// What the dialog's progress line said, and the store's progress, each change
// recorded as it happens rather than polled for.
const recordProgress = (page) =>
  page.evaluate(() => {
    const labels = [];
    const values = [];
    window.__updateProgress = { labels, values };
    window.__KELVO_TEST__.stores.useUpdates.subscribe((state, before) => {
      if (state.progress !== before.progress) values.push(state.progress);
    });
    new MutationObserver(() => {
      const label = document.querySelector('.update-progress span')?.textContent;
      if (label && labels.at(-1) !== label) labels.push(label);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });

function checkProgress({ labels, values }) {
  const between = values.filter((v) => typeof v === 'number' && v > 0 && v < 1);
  assert.ok(between.length > 0, `some progress between none and all: ${JSON.stringify(values)}`);
  assert.equal(values.at(-1), 1, `the last progress is the whole package: ${JSON.stringify(values)}`);
  const numbers = values.filter((v) => typeof v === 'number');
  assert.deepEqual(
    numbers,
    [...numbers].sort((a, b) => a - b),
    'progress never goes back',
  );
  assert.ok(
    labels.some((l) => /^Downloading… \d+%$/.test(l)),
    `the progress line: ${JSON.stringify(labels)}`,
  );
}

const pill = (page) => page.getByTestId('update-pill');
const dialog = (page, title) => page.getByRole('dialog').filter({ hasText: title });

// The background check shortly after start finds the offer and shows the pill.
async function openOffer(page) {
  await pill(page).waitFor({ timeout: WAIT });
  assert.equal(await pill(page).innerText(), 'Update');
  await pill(page).click();
  const offer = dialog(page, `Kelvo ${VERSION} is available`);
  await offer.waitFor({ timeout: WAIT });
  await offer.getByText(`You have version ${CURRENT}.`).waitFor();
  assert.equal(await offer.locator('.update-notes').innerText(), NOTES);
  return offer;
}

function assertInstalled(rig) {
  const stat = statSync(rig.target);
  assert.equal(stat.mode & 0o777, 0o755);
  assert.ok(readFileSync(rig.target).equals(rig.bytes), 'the target holds the package');
}

// Waits for the devhost to record a restart; a failure says what the dialog said.
async function waitRestart(page, devhost, before) {
  try {
    await waitUntil('the restart', async () => (await windowOps(devhost)).slice(before).includes('restart'));
  } catch (error) {
    const state = await page.evaluate(() => {
      const { phase, error: failure } = window.__KELVO_TEST__.stores.useUpdates.getState();
      return { phase, failure };
    });
    throw new Error(`${error.message}; the updater: ${JSON.stringify(state)}; ops: ${JSON.stringify(await windowOps(devhost))}`);
  }
}

// The pid of the remote shell behind a tab.
async function shellPid(page, tabId) {
  await page.evaluate((id) => window.__KELVO_TEST__.stores.useUi.getState().activate(id), tabId);
  await typeLine(page, tabId, 'echo "shell=$$"');
  const text = await waitScreen(page, tabId, /^shell=(\d+)$/m);
  return Number(/^shell=(\d+)$/m.exec(text)[1]);
}

export const tests = [
  {
    name: 'update: the offer, the download with progress, ready for the next launch, then "Restart now" installs it',
    timeoutMs: 120_000,
    async run({ page }) {
      const rig = await updateRig();
      try {
        await openWith(page, rig.devhost, DONE);
        const offer = await openOffer(page);
        await recordProgress(page);
        await offer.getByRole('button', { name: 'On next launch' }).click();
        await page
          .getByText(`Kelvo ${VERSION} is downloaded and will be installed when the app is closed`)
          .waitFor({ timeout: WAIT });
        checkProgress(await page.evaluate(() => window.__updateProgress));
        assert.equal(await page.getByRole('dialog').count(), 0, 'the dialog closed');
        // Kept in memory: nothing is written until the app ends or restarts.
        assert.equal(readFileSync(rig.target, 'utf8'), OLD_PROGRAM);

        assert.equal(await pill(page).innerText(), 'Restart');
        await pill(page).click();
        const ready = dialog(page, `Kelvo ${VERSION} is downloaded`);
        await ready.waitFor({ timeout: WAIT });
        const before = (await windowOps(rig.devhost)).length;
        const inode = statSync(rig.target).ino;
        await ready.getByRole('button', { name: 'Restart now' }).click();
        await waitRestart(page, rig.devhost, before);
        assertInstalled(rig);
        assert.notEqual(statSync(rig.target).ino, inode, 'a new file renamed over the old one');
        // No tab was open: the description says so.
        const record = JSON.parse(readFileSync(join(rig.devhost.dataDir, 'reopen.json'), 'utf8'));
        assert.deepEqual(record.tabs, []);
        assert.equal(await page.evaluate(() => window.__KELVO_TEST__.stores.useUpdates.getState().phase), 'restarting');
      } finally {
        await rig.stop();
      }
    },
  },
  {
    name: 'update: "Update and restart" with two SSH tabs closes their sessions, and a new devhost on the folder reopens them',
    timeoutMs: 180_000,
    async run({ page }) {
      const sshd = await needSshd();
      const dataDir = mkdtempSync(join(tmpdir(), 'kelvo-e2e-reopen-'));
      let rig = null;
      let after = null;
      try {
        rig = await updateRig({ dataDir });
        await openWith(page, rig.devhost, DONE);
        const { hostId, tabId: first } = await connectedTab(page, sshd, 'reopen-box');
        const second = await openTab(page, hostId, 'reopen-box');
        await waitStatus(page, second, 'connected');
        await waitScreen(page, second, /\$ *$/m);
        const shells = [await shellPid(page, first), await shellPid(page, second)];
        for (const pid of shells) assert.ok(existsSync(`/proc/${pid}`), `shell ${pid} runs`);

        const offer = await openOffer(page);
        await offer.getByText('open connections (2) will be closed', { exact: false }).waitFor();
        await recordProgress(page);
        const before = (await windowOps(rig.devhost)).length;
        await offer.getByRole('button', { name: 'Update and restart' }).click();
        await waitRestart(page, rig.devhost, before);
        checkProgress(await page.evaluate(() => window.__updateProgress));
        assertInstalled(rig);

        const record = JSON.parse(readFileSync(join(dataDir, 'reopen.json'), 'utf8'));
        assert.equal(typeof record.at, 'number');
        assert.deepEqual(record.tabs, [
          { hostId, group: null, active: false },
          { hostId, group: null, active: true },
        ]);
        // Sent Close without waiting: the shells on the server end with their channels.
        await waitUntil('the remote shells to end', () => shells.every((pid) => !existsSync(`/proc/${pid}`)));
        const closed = await page.evaluate(() =>
          window.__KELVO_TEST__.stores.useUi.getState().tabs.map((t) => t.closed?.reason ?? t.status),
        );
        assert.deepEqual(closed, ['user', 'user']);

        await rig.devhost.stop();
        after = await startDevhost({ dataDir });
        await openWith(page, after, DONE);
        await page.waitForFunction(
          (id) => {
            const { tabs } = window.__KELVO_TEST__.stores.useUi.getState();
            return tabs.length === 2 && tabs.every((t) => t.hostId === id && t.status === 'connected');
          },
          hostId,
          { timeout: WAIT },
        );
        const reopened = await page.evaluate(() => {
          const { tabs, active } = window.__KELVO_TEST__.stores.useUi.getState();
          return { activeIndex: tabs.findIndex((t) => t.id === active) };
        });
        assert.equal(reopened.activeIndex, 1, 'the tab that was active is active again');
        assert.equal(existsSync(join(dataDir, 'reopen.json')), false, 'taken at start');
        assert.equal(await page.evaluate(() => window.__KELVO_TEST__.api.updateReopenTake()), null);
      } finally {
        await after?.stop().catch(() => {});
        await rig?.stop();
        rmSync(dataDir, { recursive: true, force: true });
      }
    },
  },
];
