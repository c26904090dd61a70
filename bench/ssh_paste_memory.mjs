// The devhost's memory while a paste of 64 MiB (BENCH_PASTE_MIB) goes into an
// SSH tab on the harness sshd, where a command on the tab's terminal holds
// off reading for its first 3 s (a busy server, a slow link), then counts it:
// resident size before, peak (VmHWM, reset first) over BENCH_ROUNDS rounds
// (default 3), the growth beside its bound of 16 MB, and that every byte
// arrived. Against OpenSSH's client pushing the same bytes into the same
// command on a terminal (`ssh -tt`), rounds alternated: its own growth, the
// ratio of the two, and the times. The page sends a paste as a run of writes,
// each answered once the back end holds little enough not yet on its way, so
// the growth stays put however much is pasted and however slowly it is read
// (without that answer's wait, the hold alone piled up some 60 MB). A page's
// string holds at most about 512 MiB, so more than 64 MiB goes as several
// pastes, each once the page has handed the one before to the back end: to the
// back end that is one paste.
// Needs root for the harness sshd's test users; says so and stops otherwise.
// Run after building the devhost, the sshd fixture and the front-end:
//   node bench/ssh_paste_memory.mjs
import { spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { pollUntil, startBrowser, startDevhost } from '../ui/e2e/harness.mjs';
import { startSshd } from '../ui/e2e/sshd.mjs';
import { typeLine, waitScreen } from '../ui/e2e/ssh_tests.mjs';
import { devhostPid, knob, LINE, load, median, memoryMb, sshBenchTab } from './browser_bench.mjs';

const MIB = knob('BENCH_PASTE_MIB', 64, 1);
const ROUNDS = knob('BENCH_ROUNDS', 3, 1);
const BYTES = MIB * 1024 * 1024;
const PASTE_BYTES = 64 * 1024 * 1024;
const BOUND_MB = 16;
// Long enough for the page to send most of the paste if nothing held it back.
const HOLD_S = 3;
// Each round's bound: a slow machine moves a few MB a second through a pty.
const ROUND_MS = 120_000 + MIB * 2_000;
// The shell's terminal raw and silent, as an editor's is, while `head` takes
// the paste for a reader that starts late; the markers are the shell's sums,
// so the typed line does not show them, and each round's are its own. (Not a
// line-buffered terminal with the echo off: OpenSSH's server answers each
// write to such a terminal with an ignored message of the same size, which
// past 256 KiB is too big a packet for any client, ours and OpenSSH's alike.)
const counter = (round) =>
  `stty raw -echo; printf 'PASTE-%s\\r\\n' $((${round}+1)); ` +
  `n=$(head -c ${BYTES} | { sleep ${HOLD_S}; wc -c; }); stty sane; echo "COUNT-$((${round}+1))-$n"`;
// A terminal's lines end in CR LF on ssh's output.
const ready = (round) => new RegExp(`^PASTE-${round + 1}\\r?$`, 'm');
const counted = (round) => new RegExp(`^COUNT-${round + 1}-\\s*(\\d+)\\r?$`, 'm');

// `bytes` of lines of `line`, each ended by a line feed. Also run in the page,
// from its source, so it uses nothing from outside.
function pasteText(bytes, line) {
  const row = `${line}\n`;
  const whole = Math.floor(bytes / row.length);
  const rest = bytes - whole * row.length;
  return row.repeat(whole) + (rest > 0 ? `${line.slice(0, rest - 1)}\n` : '');
}

// The sizes of the pastes that make up BYTES.
function pasteSizes() {
  const sizes = [];
  for (let left = BYTES; left > 0; left -= PASTE_BYTES) sizes.push(Math.min(left, PASTE_BYTES));
  return sizes;
}

// Forgets a process's peak: VmHWM from now on is the peak from now on.
const resetPeak = (pid) => writeFileSync(`/proc/${pid}/clear_refs`, '5');

function checkCount(found, who) {
  const count = Number(found[1]);
  if (count !== BYTES) throw new Error(`the shell counted ${count} of the ${BYTES} bytes ${who} sent`);
}

// One round in the tab: the counter started, the pastes, the count.
// Seconds from the first paste to the count.
async function ourRound(page, tabId, round) {
  await typeLine(page, tabId, counter(round));
  await waitScreen(page, tabId, ready(round), 30_000);
  const start = Date.now();
  for (const size of pasteSizes()) {
    // Made in the page: 64 MiB need not cross the browser's protocol.
    await page.evaluate(
      `window.__KELVO_TEST__.terminal.sessionOf(${JSON.stringify(tabId)}).term` +
        `.paste((${pasteText})(${size}, ${JSON.stringify(LINE)}))`,
    );
    // The next paste once the page has handed this one to the back end.
    await page
      .waitForFunction((id) => !window.__KELVO_TEST__.terminal.sessionOf(id).inputWaiting, tabId, {
        timeout: ROUND_MS,
        polling: 20,
      })
      .catch(() => {
        throw new Error(`the page did not hand a paste of ${size} bytes to the back end within ${ROUND_MS / 1000} s`);
      });
  }
  checkCount(counted(round).exec(await waitScreen(page, tabId, counted(round), ROUND_MS)), 'the page');
  return (Date.now() - start) / 1000;
}

// OpenSSH's client typing the same bytes into the same command on a terminal,
// once the command reads: seconds, and the client's growth.
async function theirRound(sshd, round) {
  const ssh = spawn(
    'ssh',
    ['-tt', '-o', 'LogLevel=ERROR', '-o', 'BatchMode=yes', '-o', 'StrictHostKeyChecking=no', '-o', 'UserKnownHostsFile=/dev/null',
      '-i', sshd.client_key, '-p', String(sshd.port), `${sshd.key_user}@127.0.0.1`,
      // It stays until it is ended, so that its peak can still be read.
      `${counter(round)}; read -r _`],
    { stdio: ['pipe', 'pipe', 'pipe'] },
  );
  let out = '';
  let ended = null;
  ssh.stdout.setEncoding('latin1');
  ssh.stdout.on('data', (chunk) => {
    out = (out + chunk).slice(-4096);
  });
  ssh.stderr.setEncoding('latin1');
  ssh.stderr.on('data', (chunk) => {
    out = (out + chunk).slice(-4096);
  });
  const exited = new Promise((resolveExit) =>
    ssh.once('exit', (code, signal) => {
      ended = code ?? signal;
      resolveExit();
    }),
  );
  ssh.stdin.on('error', () => {});
  const shown = (pattern, what) =>
    pollUntil(
      `ssh to print ${what}`,
      () => {
        const found = pattern.exec(out);
        if (!found && ended !== null) throw new Error(`ssh ended (${ended}) before it printed ${what}: ${out.slice(-400)}`);
        return found;
      },
      ROUND_MS,
      20,
    );
  try {
    await shown(ready(round), 'its ready marker');
    resetPeak(ssh.pid);
    const base = memoryMb(ssh.pid, 'VmRSS');
    const start = Date.now();
    void (async () => {
      for (const size of pasteSizes()) {
        const text = pasteText(size, LINE);
        // A slice at a time, as fast as the client takes them.
        for (let at = 0; at < text.length && ended === null; at += 1 << 20) {
          if (!ssh.stdin.write(text.slice(at, at + (1 << 20)))) {
            await new Promise((drained) => ssh.stdin.once('drain', drained));
          }
        }
      }
    })();
    const found = await shown(counted(round), 'the count');
    const seconds = (Date.now() - start) / 1000;
    const grown = memoryMb(ssh.pid, 'VmHWM') - base;
    checkCount(found, 'ssh');
    return { seconds, grown };
  } finally {
    ssh.kill('SIGKILL');
    await exited;
  }
}

const sshd = await startSshd();
if (sshd.unavailable) {
  console.log(`ssh paste memory: skipped, the harness sshd is unavailable (${sshd.unavailable})`);
  process.exit(0);
}
let devhost = null;
let browser = null;
try {
  devhost = await startDevhost();
  browser = await startBrowser();
  const pid = devhostPid(devhost);
  const { page, tabId } = await sshBenchTab(browser.context, devhost, sshd);
  resetPeak(pid);
  const before = memoryMb(pid, 'VmRSS');
  const ours = [];
  const theirs = [];
  for (let round = 0; round < ROUNDS; round++) {
    ours.push(await ourRound(page, tabId, round));
    theirs.push(await theirRound(sshd, round));
  }
  const peak = memoryMb(pid, 'VmHWM');
  const grown = peak - before;
  const theirGrowth = Math.max(...theirs.map((t) => t.grown));
  const rate = (seconds) => (BYTES / 1e6 / seconds).toFixed(1);
  const ourSeconds = median(ours);
  const theirSeconds = median(theirs.map((t) => t.seconds));
  console.log(
    `ssh paste memory: ${MIB} MiB pasted ${ROUNDS}× (every byte arrived), ` +
      `devhost resident ${before.toFixed(1)} MB before, peak ${peak.toFixed(1)} MB, ` +
      `growth ${grown.toFixed(1)} MB (goal <= ${BOUND_MB} MB); ` +
      // Below a page or so, the client's growth is as good as none.
      `ssh -tt client growth ${theirGrowth.toFixed(1)} MB, ratio ours/ssh ${(grown / Math.max(theirGrowth, 0.1)).toFixed(1)}; ` +
      `rate ${rate(ourSeconds)} MB/s (${ours.map((s) => s.toFixed(1)).join(', ')} s), ` +
      `ssh -tt ${rate(theirSeconds)} MB/s (${theirs.map((t) => t.seconds.toFixed(1)).join(', ')} s), ` +
      `time ratio ssh/ours ${(theirSeconds / ourSeconds).toFixed(2)}; load ${load()}`,
  );
} finally {
  await browser?.close();
  await devhost?.stop();
  await sshd.stop();
}
