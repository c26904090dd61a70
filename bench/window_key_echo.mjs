// Key to echo on the screen: a key pressed through XTEST into the desktop
// window (WebKitGTK under Xvfb, bench/window_page.mjs) to the first capture
// of the screen that shows its echo drawn, against xterm running `ssh` to the
// same harness sshd on the same display, timed the same way. The window types
// into an SSH tab and into a local tab. The three sides take turns in blocks
// of KEYS_PER_BLOCK keys, one key at a time, each once the frame before it has
// stayed still, until every side has BENCH_KEYS keys (at least 200 in a real
// run). Every block starts on a cleared screen, so the echo lands on the top
// row: the row the block's first character changed is the area watched
// (bench/window_driver.cpp --keys captures it every half millisecond).
// Prints each side's median and spread and the SSH tab's difference from
// xterm (the goal: at most one frame, 16.7 ms). Needs root for the harness
// sshd's test users; says so and stops otherwise.
//   node bench/window_key_echo.mjs
import { spawn } from 'node:child_process';
import { startSshd } from '../ui/e2e/sshd.mjs';
import { openTab, saveHost, trustServer, waitScreen, waitStatus } from '../ui/e2e/ssh_tests.mjs';
import { knob, load, median, percentile, sshPeerArgs } from './browser_bench.mjs';
import { buildWindowDriver, openWindow, startDisplay, startKeyProbe } from './window_page.mjs';

const KEYS = knob('BENCH_KEYS', 200, 10);
const KEYS_PER_BLOCK = 10;
const LOCAL_HOST_ID = '00000000-0000-0000-0000-000000000000';
const BLOCK = 'abcdefghijklmnopqrstuvwxyz'.slice(0, KEYS_PER_BLOCK);
// A prompt without letters; the shell computes it, so the line typed to set
// it does not already show it.
const PROMPT_SET = 'PS1="$((6*7))% "';
const FRAME_MS = 16.7;
const KEY_WAIT_MS = 10_000;
// How long a side's screen stays the same before the next key: an echo's
// frame is finished by then, a shell's prompt out.
const SETTLE_MS = 40;
const LINE_SETTLE_MS = 250;
const XTERM_TITLE = 'kelvo-bench-xterm';

const spread = (values) =>
  `p10 ${percentile(values, 10).toFixed(1)}, p90 ${percentile(values, 90).toFixed(1)}, max ${Math.max(...values).toFixed(1)}`;

const sshd = await startSshd();
if (sshd.unavailable) {
  console.log(`window key to echo: skipped, the harness sshd is unavailable (${sshd.unavailable})`);
  process.exit(0);
}
await buildWindowDriver();
const display = await startDisplay();
let page;
let probe;
let xterm;
try {
  page = await openWindow(display.display, {
    setupDone: true,
    welcomed: true,
    tips: false,
    suggestions: process.env.BENCH_SUGGESTIONS === '1',
    // A blinking cursor would change the watched row on its own.
    cursorBlink: false,
  });
  const hostId = await saveHost(page, { label: 'bench', port: sshd.port, username: sshd.password_user, password: sshd.password });
  await trustServer(page, hostId);
  const sshTab = await openTab(page, hostId, 'bench');
  await waitStatus(page, sshTab, 'connected', 60_000);
  await waitScreen(page, sshTab, /\$ *$/m, 30_000);
  const localTab = await openTab(page, LOCAL_HOST_ID, 'local');
  await waitStatus(page, localTab, 'connected', 60_000);
  await waitScreen(page, localTab, /\S/, 30_000);

  xterm = spawn(
    'xterm',
    [
      '-T',
      XTERM_TITLE,
      // The server's shell would retitle it.
      '-xrm',
      '*allowTitleOps: false',
      '-geometry',
      '100x30+0+0',
      '-fa',
      'Monospace',
      '-fs',
      '11',
      '-e',
      'ssh',
      ...sshPeerArgs(sshd),
    ],
    { stdio: 'ignore', env: { ...process.env, DISPLAY: display.display } },
  );
  probe = await startKeyProbe(display.display);
  const find = (title) => probe.evaluate('window', { title, timeout_ms: 60_000 });
  const windowOf = { kelvo: await find('Kelvo'), xterm: await find(XTERM_TITLE) };
  const whole = (w) => [w.x, w.y, w.width, w.height];

  // One side: how to bring it forward, and how to know its shell has a line.
  const sides = {
    ssh: { window: windowOf.kelvo, tab: sshTab },
    local: { window: windowOf.kelvo, tab: localTab },
    xterm: { window: windowOf.xterm, tab: null },
  };
  // The tab shown takes the keyboard in an effect after its pane is drawn,
  // so keys typed before that would reach the page's body: wait for it.
  const front = async (side) => {
    await probe.evaluate('focus', { window: side.window.window });
    if (side.tab === null) return;
    await page.evaluate((id) => {
      window.__KELVO_TEST__.stores.useUi.getState().activate(id);
      return true;
    }, side.tab);
    const focused = await page
      .waitForFunction(
        (id) => {
          const term = window.__KELVO_TEST__.terminal.sessionOf(id)?.term;
          return !!term?.textarea && document.activeElement === term.textarea;
        },
        side.tab,
        { timeout: 30_000 },
      )
      .catch(() => false);
    if (!focused) {
      const at = await page.evaluate(() => document.activeElement?.tagName ?? 'nothing');
      throw new Error(`the tab never took the keyboard; the page's focus is on ${at}`);
    }
  };
  // The tab's cursor line ends with `wanted`; xterm's screen is not readable
  // from here, its line is done once its screen stayed still.
  await page.evaluate(() => {
    window.__benchCursorLine = (id) => {
      const buffer = window.__KELVO_TEST__.terminal.sessionOf(id)?.term.buffer.active;
      return (buffer?.getLine(buffer.baseY + buffer.cursorY)?.translateToString(true) ?? '').trimEnd();
    };
    return true;
  });
  const untilLine = async (side, wanted) => {
    if (side.tab === null) return;
    const found = await page
      .waitForFunction(([id, text]) => window.__benchCursorLine(id).endsWith(text), [side.tab, wanted], { timeout: 30_000 })
      .catch(() => false);
    if (found) return;
    const line = await page.evaluate((id) => window.__benchCursorLine(id), side.tab);
    throw new Error(`the tab's cursor line never ended with ${JSON.stringify(wanted)}; it holds ${JSON.stringify(line)}`);
  };
  // A line typed and run, untimed; done once the screen is still after it.
  const runLine = async (side, text) => {
    await probe.evaluate('type', { text });
    await probe.evaluate('echo', { key: 'Return', rect: whole(side.window), timeout_ms: 30_000, settle_ms: LINE_SETTLE_MS });
  };

  // The SSH tab's steps, marked in the page on the epoch clock the probe's
  // press times use: the key's event, the write leaving the page, the echo
  // handed to the page, parsed by the widget, and its rows rendered.
  await page.evaluate((id) => {
    const marks = [];
    window.__benchMarks = marks;
    const mark = (name) => marks.push({ name, at: performance.timeOrigin + performance.now() });
    window.addEventListener('keydown', () => mark('key'), true);
    const handler = window.webkit?.messageHandlers?.kelvo;
    if (handler) {
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (text) => {
        if (typeof text === 'string' && text.includes('"session_write"')) mark('write');
        return post(text);
      };
    }
    const receiver = window.__KELVO__;
    const receive = receiver.receive.bind(receiver);
    receiver.receive = (envelope) => {
      mark('delivered');
      return receive(envelope);
    };
    const term = window.__KELVO_TEST__.terminal.sessionOf(id).term;
    term.onWriteParsed(() => mark('parsed'));
    term.onRender(() => mark('rendered'));
    return true;
  }, sshTab);

  for (const side of Object.values(sides)) {
    await front(side);
    await runLine(side, PROMPT_SET);
    await untilLine(side, '42%');
  }

  const times = { ssh: [], local: [], xterm: [] };
  const presses = [];
  const block = async (side, into) => {
    await front(side);
    await runLine(side, 'clear');
    await untilLine(side, '42%');
    // A comment line: nothing typed runs. Its first character shows the row.
    const first = await probe.evaluate('echo', { char: '#', rect: whole(side.window), timeout_ms: 30_000, settle_ms: LINE_SETTLE_MS });
    await untilLine(side, '42% #');
    const [, top, , height] = first.box;
    if (height > 60 || top > side.window.y + side.window.height / 3)
      throw new Error(`the block's first character changed ${JSON.stringify(first.box)}, not one row near the top`);
    const row = [side.window.x, top, side.window.width, height];
    for (const key of BLOCK) {
      const echo = await probe.evaluate('echo', { key, rect: row, timeout_ms: KEY_WAIT_MS, settle_ms: SETTLE_MS });
      into.push(echo.ms);
      if (side === sides.ssh) presses.push(echo);
    }
    await untilLine(side, `42% #${BLOCK}`);
    await runLine(side, '');
  };

  const loads = [load()];
  while (Math.min(times.ssh.length, times.local.length, times.xterm.length) < KEYS) {
    for (const name of ['ssh', 'xterm', 'local']) await block(sides[name], times[name]);
    loads.push(load());
  }

  const figure = (name) => `median ${median(times[name]).toFixed(1)} ms (${spread(times[name])})`;
  const gap = median(times.ssh) - median(times.xterm);
  console.log(
    `window key to echo on the screen (WebKitGTK under Xvfb, XTEST key to the drawn echo), ${times.ssh.length} keys each ` +
      `side in alternating blocks of ${KEYS_PER_BLOCK}, load ${loads.join(' ')}`,
  );
  console.log(`  kelvo SSH tab:      ${figure('ssh')}`);
  console.log(`  kelvo local tab:    ${figure('local')}`);
  console.log(`  xterm running ssh:  ${figure('xterm')}`);
  console.log(
    `  SSH tab - xterm: ${gap.toFixed(1)} ms (goal: at most one frame, ${FRAME_MS} ms); local tab - xterm: ` +
      `${(median(times.local) - median(times.xterm)).toFixed(1)} ms; ratio ${(median(times.ssh) / median(times.xterm)).toFixed(2)}`,
  );

  // Each key's steps: the first mark of each kind after its press and before
  // the next press, against the press and the echo seen on the screen.
  const marks = await page.evaluate(() => window.__benchMarks);
  const steps = presses.map((press, i) => {
    const until = presses[i + 1]?.pressed_at ?? Infinity;
    const first = (name) => marks.find((m) => m.name === name && m.at >= press.pressed_at && m.at < until)?.at;
    return { press: press.pressed_at, key: first('key'), write: first('write'), delivered: first('delivered'),
      parsed: first('parsed'), rendered: first('rendered'), seen: press.pressed_at + press.ms };
  });
  const step = (from, to) => {
    const gaps = steps.filter((s) => s[from] !== undefined && s[to] !== undefined).map((s) => s[to] - s[from]);
    return gaps.length ? median(gaps).toFixed(1) : '-';
  };
  console.log('  where the SSH tab\'s keys went (medians, ms):');
  console.log(`    XTEST press to the page's key event        ${step('press', 'key')}`);
  console.log(`    key event to the write leaving the page   ${step('key', 'write')}`);
  console.log(`    write to the echo handed to the page       ${step('write', 'delivered')}`);
  console.log(`    echo handed over to parsed                 ${step('delivered', 'parsed')}`);
  console.log(`    parsed to the widget's rows rendered       ${step('parsed', 'rendered')}`);
  console.log(`    rendered to the echo seen on the screen    ${step('rendered', 'seen')}`);
} finally {
  await probe?.close().catch(() => {});
  xterm?.kill();
  await page?.close().catch(() => {});
  display.stop();
  await sshd.stop();
}
