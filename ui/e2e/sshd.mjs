// Starts the harness sshd (tests/fixture/sshd_fixture.cpp) for the SSH tests
// and stops it. It needs root for its test users; elsewhere `startSshd`
// resolves to { unavailable: reason } and the tests are skipped.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFixture } from './fixture.mjs';
import { buildDir } from './harness.mjs';

export const fixturePath = join(buildDir, 'tests', 'kelvo-sshd-fixture');
const READY = 'KELVO_SSHD_READY ';
const UNAVAILABLE = 'KELVO_SSHD_UNAVAILABLE ';

// With `sftpProxy` (a folder the server's users may write in) the server's
// SFTP subsystem is the logging proxy, whose rules the folder's "script" holds.
export async function startSshd({ timeoutMs = 30_000, sftpProxy = null } = {}) {
  if (!existsSync(fixturePath)) throw new Error(`the sshd fixture is not built: ${fixturePath} is missing`);
  // Standard input stays open as a pipe: its end tells the fixture to stop, so
  // sshd goes away even when this process dies without cleaning up.
  const args = sftpProxy === null ? [] : ['--sftp-proxy', sftpProxy];
  const fixture = await startFixture('the sshd fixture', fixturePath, args, {
    stdin: true,
    timeoutMs,
    ready: (line) =>
      line.startsWith(READY)
        ? { info: JSON.parse(line.slice(READY.length)) }
        : line.startsWith(UNAVAILABLE)
          ? { unavailable: line.slice(UNAVAILABLE.length).trim() }
          : undefined,
  });
  const answer = fixture.value;
  if (answer.unavailable) {
    await fixture.stop();
    return { unavailable: answer.unavailable };
  }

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
    stop: fixture.stop,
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
