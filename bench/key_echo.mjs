// Key to echo: a key pressed in a Kelvo SSH tab (devhost, headless Chromium)
// to its echo parsed into the widget's buffer, clocked in the page from the
// key's arrival, against `ssh -tt` to the same harness sshd driven through a
// PTY (bench/pty_echo.py: a byte written to the PTY to its echo read back).
// Both type at the same prompt of the same shell (two users of one server),
// one key at a time and each once the page has drawn the last echo, in blocks
// of KEYS_PER_BLOCK keys that alternate between the two sides, at least 200
// keys each (BENCH_KEYS). Prints each side's median and spread and
// the difference (the goal: ours at most the peer's plus one frame, 16.7 ms),
// then a trace of where our keys' time went: the page, the way through the
// bridge, the back end and the server and back, and the widget's parsing.
// Needs root for the harness sshd's test users; says so and stops otherwise.
// Run after building the devhost, the sshd fixture and the front-end:
//   node bench/key_echo.mjs
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { startBrowser, startDevhost } from '../ui/e2e/harness.mjs';
import { startSshd } from '../ui/e2e/sshd.mjs';
import { knob, load, median, sized, sshBenchTab, sshPeerArgs, untilShellReads } from './browser_bench.mjs';

const KEYS = knob('BENCH_KEYS', 200, 20, sized(200, 20));
const KEYS_PER_BLOCK = 20;
const BLOCK = 'abcdefghijklmnopqrstuvwxyz'.slice(0, KEYS_PER_BLOCK);
// A prompt holding no letter, so no letter typed is found in it; the shell computes it.
const PROMPT_SET = 'PS1="$((6*7))% "\r';
const PROMPT = '42% ';
// The cursor line is read back without its trailing blanks.
const PROMPT_SHOWN = PROMPT.trimEnd();
const FRAME_MS = 16.7;
const WAIT_MS = 30_000;

const spread = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return `p10 ${at(0.1).toFixed(1)}, p90 ${at(0.9).toFixed(1)}, max ${at(1).toFixed(1)}`;
};

// The peer: one ssh client on a PTY, asked and answered a JSON line at a time.
function startPeer(sshd) {
  const child = spawn('python3', [new URL('./pty_echo.py', import.meta.url).pathname, ...sshPeerArgs(sshd)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const answers = createInterface({ input: child.stdout });
  const waiting = [];
  answers.on('line', (line) => waiting.shift()?.resolve(JSON.parse(line)));
  child.on('exit', (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`the ssh peer ended (exit ${code})`));
  });
  const ask = (command) =>
    new Promise((resolve, reject) => {
      waiting.push({ resolve, reject });
      child.stdin.write(`${JSON.stringify(command)}\n`);
    });
  return { ask, stop: () => child.kill() };
}

// In the page: each key's time from its arrival to its echo parsed, and the
// steps between, taken from the bridge's socket and the widget's events.
function installProbe(tabId) {
  const term = window.__KELVO_TEST__.terminal.sessionOf(tabId).term;
  const probe = { term, expect: null, resolve: null, marks: {}, traces: [] };
  window.__echoProbe = probe;
  const mark = (name) => {
    if (probe.expect !== null && probe.marks[name] === undefined) probe.marks[name] = performance.now();
  };
  window.addEventListener('keydown', () => probe.expect !== null && (probe.marks = { key: performance.now() }), true);
  // The bridge's messages, as the page posts them and is handed them (marked
  // by the hooks the init script put on the bridge's worker and socket).
  window.__echoMark = (name) => {
    if (name === 'sent') mark('sent');
    else if (probe.expect !== null && probe.marks.sent !== undefined) {
      mark('back');
      probe.marks.last = performance.now();
    }
  };
  term.onWriteParsed(() => {
    if (probe.expect === null) return;
    const buffer = term.buffer.active;
    const line = (buffer.getLine(buffer.baseY + buffer.cursorY)?.translateToString(true) ?? '').trimEnd();
    if (!line.endsWith(probe.expect)) return;
    probe.expect = null;
    const parsed = performance.now();
    if (probe.timed) probe.traces.push({ ...probe.marks, parsed });
    probe.resolve(parsed - probe.marks.key);
  });
}

const sshd = await startSshd();
if (sshd.unavailable) {
  console.log(`key to echo: skipped, the harness sshd is unavailable (${sshd.unavailable})`);
  process.exit(0);
}
const devhost = await startDevhost();
const browser = await startBrowser();
const peer = startPeer(sshd);
try {
  // The bridge's worker (or socket) is watched from its birth, so the key's
  // write and what comes back can be clocked.
  const bridgeWatch = () => {
    const watched = (Native, out) =>
      class extends Native {
        constructor(...args) {
          super(...args);
          this.addEventListener('message', () => window.__echoMark?.('back'));
        }
        [out](message, ...rest) {
          const text = typeof message === 'string' ? message : message?.text;
          if (typeof text === 'string' && text.includes('"session_write"')) window.__echoMark?.('sent');
          return super[out](message, ...rest);
        }
      };
    window.Worker = watched(window.Worker, 'postMessage');
    window.WebSocket = watched(window.WebSocket, 'send');
  };
  await browser.context.addInitScript(bridgeWatch);
  const { page, tabId } = await sshBenchTab(browser.context, devhost, sshd);
  // Typed as a user types: with the suggestions on, as they are unless turned off.
  await page.evaluate(() => window.__KELVO_TEST__.stores.useSettings.getState().set({ suggestions: true }));
  await untilShellReads(page, 0);
  await page.evaluate(installProbe, tabId);

  // A line typed into the tab ("\r" is Enter), done once `until` ends the cursor line.
  const ourLine = async (text, until) => {
    const armed = page.evaluate(
      ([wanted, waitMs]) => {
        const probe = window.__echoProbe;
        probe.expect = wanted;
        probe.timed = false;
        probe.done = new Promise((resolve, reject) => {
          const timer = setTimeout(() => {
            const buffer = probe.term.buffer.active;
            const line = buffer.getLine(buffer.baseY + buffer.cursorY)?.translateToString(true);
            reject(
              new Error(`the tab never showed ${JSON.stringify(wanted)} at its cursor line, which holds ${JSON.stringify(line)}`),
            );
          }, waitMs);
          probe.resolve = () => {
            clearTimeout(timer);
            resolve();
          };
        });
        probe.marks = { key: performance.now() };
      },
      [until, WAIT_MS],
    );
    await armed;
    for (const piece of text.split(/(\r)/)) {
      if (piece === '\r') await page.keyboard.press('Enter');
      else if (piece !== '') await page.keyboard.type(piece);
    }
    await page.evaluate(() => window.__echoProbe.done);
  };
  const ourKeys = async (keys, typed) => {
    const times = [];
    for (const key of keys) {
      typed += key;
      // Keys come at a typist's pace, not back to back: each one once the page
      // has drawn the echo before it (two animation frames) and is idle.
      await page.evaluate(async (wanted) => {
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        await new Promise((resolve) => (window.requestIdleCallback ?? setTimeout)(resolve));
        const probe = window.__echoProbe;
        probe.expect = wanted;
        probe.timed = true;
        probe.done = new Promise((resolve) => (probe.resolve = resolve));
      }, typed);
      await page.keyboard.press(key);
      times.push(
        await page.evaluate(
          ([waitMs, key]) =>
            Promise.race([
              window.__echoProbe.done,
              new Promise((_, reject) => setTimeout(() => reject(new Error(`no echo of ${key} within ${waitMs} ms`)), waitMs)),
            ]),
          [WAIT_MS, key],
        ),
      );
    }
    return times;
  };

  await ourLine(PROMPT_SET, PROMPT_SHOWN);
  await peer.ask({ line: PROMPT_SET, until: PROMPT });

  const ours = [];
  const theirs = [];
  for (let block = 0; ours.length < KEYS; block += 1) {
    // Each block is a comment line: what is typed runs nothing.
    await ourLine('#', `${PROMPT}#`);
    ours.push(...(await ourKeys(BLOCK, '#')));
    await ourLine('\r', PROMPT_SHOWN);

    await peer.ask({ line: '#', until: '#' });
    theirs.push(...(await peer.ask({ keys: BLOCK })).ms);
    await peer.ask({ line: '\r', until: PROMPT });
  }

  const mine = median(ours);
  const peers = median(theirs);
  console.log(
    `key to echo on an SSH prompt, ${ours.length} keys each side, alternated in blocks of ${KEYS_PER_BLOCK} (load ${load()})`,
  );
  console.log(`  kelvo tab (devhost, Chromium): median ${mine.toFixed(1)} ms (${spread(ours)})`);
  console.log(`  ssh -tt on a PTY:              median ${peers.toFixed(1)} ms (${spread(theirs)})`);
  console.log(
    `  ours - peer: ${(mine - peers).toFixed(1)} ms (goal: at most one frame, ${FRAME_MS} ms); ratio ${(mine / peers).toFixed(2)}`,
  );

  // Where the keys' time went, as medians of each step.
  const traces = await page.evaluate(() => window.__echoProbe.traces);
  const step = (from, to) =>
    median(traces.filter((t) => t[from] !== undefined && t[to] !== undefined).map((t) => t[to] - t[from]));
  console.log('  trace of our keys (medians, ms):');
  console.log(`    key event to its write leaving the page  ${step('key', 'sent').toFixed(2)}`);
  console.log(`    write to the first message back (reply)  ${step('sent', 'back').toFixed(2)}`);
  console.log(`    write to the echo back                   ${step('sent', 'last').toFixed(2)}`);
  console.log(`    echo back to the echo parsed             ${step('last', 'parsed').toFixed(2)}`);
} finally {
  peer.stop();
  await browser.close();
  await devhost.stop();
  await sshd.stop();
}
