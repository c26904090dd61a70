// Starts our own cloud server (tests/fixture/cloud_fixture.cpp) for the
// browser tests, drives its /_test/ routes, and stops it. Like the sshd
// fixture, it stops by itself when its standard input closes.
import { spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import https from 'node:https';
import { join } from 'node:path';
import { buildDir } from './harness.mjs';

export const cloudFixturePath = join(buildDir, 'tests', 'kelvo-cloud-fixture');
const READY = 'KELVO_CLOUD_READY ';

export async function startCloud({ timeoutMs = 20_000 } = {}) {
  if (!existsSync(cloudFixturePath)) throw new Error(`the cloud fixture is not built: ${cloudFixturePath} is missing`);
  const child = spawn(cloudFixturePath, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolveExit) => child.once('exit', (code, signal) => resolveExit({ code, signal })));
  const orphanGuard = () => child.kill('SIGTERM');
  process.once('exit', orphanGuard);
  exited.then(() => process.off('exit', orphanGuard));

  const info = await new Promise((resolveReady, rejectReady) => {
    let stdout = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      rejectReady(new Error(`the cloud fixture printed no ready line in ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const line = stdout.split('\n').find((l) => l.startsWith(READY));
      if (line) {
        clearTimeout(timer);
        resolveReady(JSON.parse(line.slice(READY.length)));
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      rejectReady(new Error(`the cloud fixture exited before it was ready (${code ?? signal}); stderr: ${stderr}`));
    });
  });
  const ca = readFileSync(info.ca);
  const address = `https://127.0.0.1:${info.port}`;

  // A control request under /_test/; resolves with the parsed answer.
  const control = (path, body = {}, method = 'POST') =>
    new Promise((resolveCall, rejectCall) => {
      const text = JSON.stringify(body);
      const request = https.request(
        { host: '127.0.0.1', port: info.port, path, method, ca, headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) } },
        (response) => {
          let answer = '';
          response.setEncoding('utf8');
          response.on('data', (chunk) => {
            answer += chunk;
          });
          response.on('end', () => resolveCall(answer === '' ? null : JSON.parse(answer)));
        },
      );
      request.setTimeout(10_000, () => request.destroy(new Error(`no answer to ${path}`)));
      request.on('error', rejectCall);
      request.end(text);
    });

  return {
    address,
    caFile: info.ca,
    devhostArgs: ['--cloud-server', address, '--cloud-ca', info.ca],
    control,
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
