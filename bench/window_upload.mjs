// An upload as the window makes it: the file manager of an SSH tab in the
// devhost's page, one file of BENCH_MIB MiB (default 1024) selected in the
// local pane and sent with F5, timed from the key to the success toast, with
// the transfer row and its progress drawn all the while. Against `sftp put` of
// the same file to the same server folder, rounds alternated, median of
// BENCH_ROUNDS (default 3). Prints the ratio sftp/ours (goal >= 1.0).
// Needs root for the harness sshd's test users; says so and stops otherwise.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, closeSync, mkdtempSync, openSync, rmSync, statSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { startBrowser, startDevhost } from '../ui/e2e/harness.mjs';
import { sshServer, stopSshServer } from '../ui/e2e/ssh_tests.mjs';
import { managerRig } from '../ui/e2e/transfers_tests.mjs';
import { knob, load, median } from './browser_bench.mjs';

const MIB = knob('BENCH_MIB', 1024, 2);
const ROUNDS = knob('BENCH_ROUNDS', 3, 1);
const GOAL = 1.0;
const WAIT = 600_000;

const sshd = await sshServer();
if (sshd.unavailable) {
  console.log(`window upload: skipped, the harness sshd is unavailable (${sshd.unavailable})`);
  process.exit(0);
}
const local = mkdtempSync('/dev/shm/kelvo-bench-upload-');
chmodSync(local, 0o755);
const file = join(local, 'big.bin');
{
  const fd = openSync(file, 'w');
  const block = randomBytes(1 << 20);
  for (let i = 0; i < MIB; i++) writeSync(fd, block);
  closeSync(fd);
}
const devhost = await startDevhost();
const browser = await startBrowser();
let rig = null;
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1600, height: 1000 });
  rig = await managerRig(page, devhost, local, 'bench-upload');
  // The key user's sftp writes into the same folder of the password user.
  chmodSync(rig.dir, 0o777);

  const sftpPut = (target) => {
    const start = process.hrtime.bigint();
    execFileSync(
      'sftp',
      ['-q', '-b', '-', '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null',
        '-i', sshd.client_key, '-P', String(sshd.port), `${sshd.key_user}@127.0.0.1`],
      { input: `put ${file} ${target}\n`, stdio: ['pipe', 'ignore', 'inherit'] },
    );
    return Number(process.hrtime.bigint() - start) / 1e9;
  };

  const row = page.locator(`.fm-pane[data-side="local"] .file-row[data-path="${file}"]`);
  const ours = [];
  const peer = [];
  for (let round = 0; round < ROUNDS; round++) {
    rmSync(join(rig.dir, 'big.bin'), { force: true });
    await row.click();
    const toasts = page.locator('.toast.success', { hasText: 'Uploaded to the server: 1 item' });
    const before = await toasts.count();
    const start = process.hrtime.bigint();
    await page.keyboard.press('F5');
    await page.waitForFunction(
      (n) => [...document.querySelectorAll('.toast.success')].filter((t) => t.textContent.includes('Uploaded to the server: 1 item')).length > n,
      before,
      { timeout: WAIT, polling: 20 },
    );
    ours.push(Number(process.hrtime.bigint() - start) / 1e9);
    if (statSync(join(rig.dir, 'big.bin')).size !== MIB * 1024 * 1024) throw new Error('the upload arrived short');

    rmSync(join(rig.dir, 'peer.bin'), { force: true });
    peer.push(sftpPut(join(rig.dir, 'peer.bin')));
  }
  const o = median(ours);
  const p = median(peer);
  console.log(
    `window upload: ${MIB} MiB, ours ${o.toFixed(2)} s (${ours.map((s) => s.toFixed(2)).join(', ')}), ` +
      `sftp put ${p.toFixed(2)} s (${peer.map((s) => s.toFixed(2)).join(', ')}), ratio sftp/ours ${(p / o).toFixed(2)} ` +
      `(goal >= ${GOAL}), load ${load()}`,
  );
} finally {
  rig?.cleanup();
  await browser.close();
  await devhost.stop();
  await stopSshServer();
  rmSync(local, { recursive: true, force: true });
}
