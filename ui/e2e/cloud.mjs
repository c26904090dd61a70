// Starts our own cloud server (tests/fixture/cloud_fixture.cpp) for the
// browser tests, drives its /_test/ routes, and stops it. Like the sshd
// fixture, it stops by itself when its standard input closes.
import { existsSync, readFileSync } from 'node:fs';
import https from 'node:https';
import { join } from 'node:path';
import { readyAfter, startFixture } from './fixture.mjs';
import { buildDir } from './harness.mjs';

export const cloudFixturePath = join(buildDir, 'tests', 'kelvo-cloud-fixture');
const READY = 'KELVO_CLOUD_READY ';

export async function startCloud({ timeoutMs = 20_000 } = {}) {
  if (!existsSync(cloudFixturePath)) throw new Error(`the cloud fixture is not built: ${cloudFixturePath} is missing`);
  const fixture = await startFixture('the cloud fixture', cloudFixturePath, [], {
    stdin: true,
    timeoutMs,
    ready: readyAfter(READY, JSON.parse),
  });
  const info = fixture.value;
  const ca = readFileSync(info.ca);
  const address = `https://127.0.0.1:${info.port}`;

  // A control request under /_test/; resolves with the parsed answer.
  const control = (path, body = {}, method = 'POST') =>
    new Promise((resolveCall, rejectCall) => {
      const text = JSON.stringify(body);
      const request = https.request(
        {
          host: '127.0.0.1',
          port: info.port,
          path,
          method,
          ca,
          headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) },
        },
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
    stop: fixture.stop,
  };
}
