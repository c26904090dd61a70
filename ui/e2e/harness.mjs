// Starts kelvo-devhost and headless Chromium for the end-to-end tests, and
// stops both. Nothing here downloads anything: the browser is Debian's.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';

const here = new URL('.', import.meta.url).pathname;
export const uiDir = resolve(here, '..');
export const buildDir = resolve(process.env.KELVO_BUILD_DIR ?? join(uiDir, '..', 'build'));
export const devhostPath = join(buildDir, 'app', 'kelvo-devhost');
const chromiumPath = process.env.KELVO_CHROMIUM ?? '/usr/bin/chromium';

const READY = 'KELVO_DEVHOST_READY ';

// Runs kelvo-devhost on a free port with a fresh token and data folder, and
// resolves once it has printed its ready line. A `dataDir` given by the
// caller is used as it is and left in place on stop. `env` is laid over this
// process's environment (HOME and XDG_CONFIG_HOME for the settings of other
// programs that import reads, say), `args` are added to the command line, and
// `tailscale` is the program asked for the Tailscale status.
export async function startDevhost({ timeoutMs = 20_000, dataDir: givenDataDir, env = {}, args = [], tailscale = null } = {}) {
  if (!existsSync(devhostPath)) throw new Error(`kelvo-devhost is not built: ${devhostPath} is missing`);
  const distDir = join(uiDir, 'dist');
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`the front-end is not built: ${distDir} is missing`);
  const token = randomBytes(24).toString('hex');
  const dataDir = givenDataDir ?? mkdtempSync(join(tmpdir(), 'kelvo-e2e-data-'));
  const argv = ['--port', '0', '--token', token, '--ui-dir', distDir, '--data-dir', dataDir, ...args];
  if (tailscale) argv.push('--tailscale', tailscale);
  const child = spawn(devhostPath, argv, { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stderr = '';
  child.stderr.on('data', (chunk) => {
    stderr += chunk;
  });
  const exited = new Promise((resolveExit) => child.once('exit', (code, signal) => resolveExit({ code, signal })));
  // Never leave a devhost behind, whatever ends this process.
  const orphanGuard = () => child.kill('SIGKILL');
  process.once('exit', orphanGuard);
  exited.then(() => process.off('exit', orphanGuard));

  const url = await new Promise((resolveReady, rejectReady) => {
    let stdout = '';
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      rejectReady(new Error(`kelvo-devhost printed no ready line in ${timeoutMs} ms; stderr: ${stderr}`));
    }, timeoutMs);
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const line = stdout.split('\n').find((l) => l.startsWith(READY));
      if (line) {
        clearTimeout(timer);
        resolveReady(line.slice(READY.length).trim());
      }
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      rejectReady(new Error(`kelvo-devhost exited before it was ready (${code ?? signal}); stderr: ${stderr}`));
    });
  });
  const origin = new URL(url).origin;

  return {
    url,
    origin,
    port: Number(new URL(url).port),
    token,
    stderr: () => stderr,
    running: () => child.exitCode === null && child.signalCode === null,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
        await exited;
        clearTimeout(timer);
      }
      if (!givenDataDir) rmSync(dataDir, { recursive: true, force: true });
      return exited;
    },
  };
}

// ignoreHTTPSErrors: the page may reach our own cloud server's sockets, whose
// certificate comes from the run's CA.
export async function startBrowser({ ignoreHTTPSErrors = false } = {}) {
  if (!existsSync(chromiumPath)) throw new Error(`Chromium is missing at ${chromiumPath}`);
  const profile = mkdtempSync(join(tmpdir(), 'kelvo-e2e-chromium-'));
  // A persistent context is how playwright takes a profile folder of our own.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    ignoreHTTPSErrors,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-quic',
      '--no-first-run',
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A plain HTTP request to the devhost (no browser): { status, headers, body }.
// An accepted WebSocket upgrade comes back as status 101 and is closed at once.
export function httpRequest(port, path, headers = {}) {
  return new Promise((resolveRequest, rejectRequest) => {
    const request = http.request({ host: '127.0.0.1', port, path, method: 'GET', headers });
    request.setTimeout(10_000, () => request.destroy(new Error(`no answer to ${path}`)));
    request.on('upgrade', (response, socket) => {
      socket.destroy();
      resolveRequest({ status: response.statusCode, headers: response.headers, body: '' });
    });
    request.on('response', (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => {
        body += chunk;
      });
      response.on('end', () => resolveRequest({ status: response.statusCode, headers: response.headers, body }));
    });
    request.on('error', rejectRequest);
    request.end();
  });
}

export function upgradeHeaders(extra = {}) {
  return {
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
    ...extra,
  };
}
