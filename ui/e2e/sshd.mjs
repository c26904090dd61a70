// Starts the harness sshd (tests/fixture/sshd_fixture.cpp) for the SSH tests
// and stops it. It needs root for its test users; elsewhere `startSshd`
// resolves to { unavailable: reason } and the tests are skipped.
import { spawn } from 'node:child_process';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { buildDir } from './harness.mjs';

export const fixturePath = join(buildDir, 'tests', 'kelvo-sshd-fixture');
const READY = 'KELVO_SSHD_READY ';
const UNAVAILABLE = 'KELVO_SSHD_UNAVAILABLE ';

export async function startSshd({ timeoutMs = 30_000 } = {}) {
  if (!existsSync(fixturePath)) throw new Error(`the sshd fixture is not built: ${fixturePath} is missing`);
  // Standard input stays open as a pipe: its end tells the fixture to stop, so
  // sshd goes away even when this process dies without cleaning up.
  const child = spawn(fixturePath, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolveExit) => child.once('exit', (code, signal) => resolveExit({ code, signal })));
  const orphanGuard = () => child.kill('SIGTERM');
  process.once('exit', orphanGuard);
  exited.then(() => process.off('exit', orphanGuard));

  const answer = await new Promise((resolveReady, rejectReady) => {
    let stdout = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      rejectReady(new Error(`the sshd fixture printed no ready line in ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      for (const line of stdout.split('\n')) {
        if (line.startsWith(READY)) {
          clearTimeout(timer);
          resolveReady({ info: JSON.parse(line.slice(READY.length)) });
        } else if (line.startsWith(UNAVAILABLE)) {
          clearTimeout(timer);
          resolveReady({ unavailable: line.slice(UNAVAILABLE.length).trim() });
        }
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      rejectReady(new Error(`the sshd fixture exited before it was ready (${code ?? signal}); stderr: ${stderr}`));
    });
  });
  if (answer.unavailable) return { unavailable: answer.unavailable };

  const { info } = answer;
  return {
    ...info,
    readLog: () => {
      try {
        return readFileSync(info.log, 'utf8');
      } catch {
        return '';
      }
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.stdin.end();
        const timer = setTimeout(() => child.kill('SIGKILL'), 10_000);
        await exited;
        clearTimeout(timer);
      }
      return exited;
    },
  };
}

// The pids of every process below `root` (children first-level and deeper),
// read from /proc, with their command lines.
export function descendants(root) {
  const parents = new Map();
  for (const entry of readdirSafe('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // The command name is in parentheses and may hold spaces; the fields after it are fixed.
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parents.set(Number(entry), Number(rest[1]));
    } catch {
      // The process ended while we looked.
    }
  }
  const found = [];
  const queue = [root];
  while (queue.length > 0) {
    const pid = queue.shift();
    for (const [child, parent] of parents) {
      if (parent === pid) {
        found.push(child);
        queue.push(child);
      }
    }
  }
  return found.map((pid) => ({ pid, cmd: cmdline(pid) }));
}

function cmdline(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ').trim();
  } catch {
    return '';
  }
}

function readdirSafe(dir) {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
}
