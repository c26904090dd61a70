// Starts one of the test programs (the devhost, the sshd fixture, the cloud
// fixture), waits for the line that says it is ready, and stops it again.
import { spawn } from 'node:child_process';

// `ready` looks at each whole line of standard output and returns what the
// line announces, or undefined to read on. With `stdin` a pipe is kept open:
// its end is how the program is told to stop, so it also goes away when this
// process dies without cleaning up; without it the program is sent SIGTERM.
export async function startFixture(name, path, args, { ready, timeoutMs, env, stdin = false, graceMs = 10_000 }) {
  const child = spawn(path, args, { stdio: [stdin ? 'pipe' : 'ignore', 'pipe', 'pipe'], env: env ?? process.env });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolveExit) => child.once('exit', (code, signal) => resolveExit({ code, signal })));
  // Never leave one behind, whatever ends this process.
  const orphanGuard = () => child.kill(stdin ? 'SIGTERM' : 'SIGKILL');
  process.once('exit', orphanGuard);
  exited.then(() => process.off('exit', orphanGuard));
  const running = () => child.exitCode === null && child.signalCode === null;

  const value = await new Promise((resolveReady, rejectReady) => {
    let pending = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      rejectReady(new Error(`${name} printed no ready line in ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      // Only whole lines: a ready line cut between two reads is read once it ends.
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) {
        let found;
        try {
          found = ready(line);
        } catch (error) {
          clearTimeout(timer);
          child.kill('SIGKILL');
          rejectReady(new Error(`${name} printed a ready line that does not read: ${line} (${error.message})`));
          return;
        }
        if (found !== undefined) {
          clearTimeout(timer);
          resolveReady(found);
          return;
        }
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      rejectReady(new Error(`${name} exited before it was ready (${code ?? signal}); stderr: ${stderr}`));
    });
  });

  return {
    value,
    pid: child.pid,
    stderr: () => stderr,
    running,
    // Sends the signal and resolves with how the program ended.
    kill(signal) {
      if (running()) child.kill(signal);
      return exited;
    },
    async stop() {
      if (running()) {
        if (stdin) child.stdin.end();
        else child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
        await exited;
        clearTimeout(timer);
      }
      return exited;
    },
  };
}

// For a ready line "PREFIX rest": the rest, as `read` reads it.
export const readyAfter =
  (prefix, read = (rest) => rest.trim()) =>
  (line) =>
    line.startsWith(prefix) ? read(line.slice(prefix.length)) : undefined;
