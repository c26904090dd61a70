// Starts kelvo-devhost and headless Chromium for the end-to-end tests, and
// stops both. Nothing here downloads anything: the browser is Debian's.
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium } from 'playwright-core';
import { readyAfter, startFixture } from './fixture.mjs';

const here = new URL('.', import.meta.url).pathname;
export const uiDir = resolve(here, '..');
export const buildDir = resolve(process.env.KELVO_BUILD_DIR ?? join(uiDir, '..', 'build'));
export const devhostPath = join(buildDir, 'app', 'kelvo-devhost');
export const chromiumPath = process.env.KELVO_CHROMIUM ?? '/usr/bin/chromium';

// How every test and benchmark browser runs: no sandbox, GPU, background
// traffic or first-run pages.
export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
  '--no-first-run',
];

const READY = 'KELVO_DEVHOST_READY ';

// The page the tests and benchmarks drive is the test build (`vite build
// --mode e2e`, in dist-e2e): the shipped build has no test hook. It is built
// here when missing or older than its sources, once per process.
export const testDistDir = join(uiDir, 'dist-e2e');
const TEST_BUILD_SOURCES = ['src', 'index.html', 'vite.config.ts', 'package-lock.json'];

// The newest change below a path; a folder's own time counts, so a removed
// file makes its folder newer.
function newestChange(path) {
  const stat = statSync(path);
  if (!stat.isDirectory()) return stat.mtimeMs;
  let newest = stat.mtimeMs;
  for (const name of readdirSync(path)) newest = Math.max(newest, newestChange(join(path, name)));
  return newest;
}

let testBuild = null;
export function ensureTestBuild() {
  testBuild ??= (async () => {
    const index = join(testDistDir, 'index.html');
    const sources = Math.max(...TEST_BUILD_SOURCES.map((p) => newestChange(join(uiDir, p))));
    if (existsSync(index) && statSync(index).mtimeMs >= sources) return;
    const { build } = await import('vite');
    await build({ root: uiDir, mode: 'e2e', logLevel: 'error' });
  })();
  return testBuild;
}

// Bounded polling of something outside the page (files, processes, another
// page): the probe's first truthy value, or a failure naming what was awaited,
// asked again every `intervalMs`.
export async function pollUntil(what, probe, timeoutMs, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`waited ${timeoutMs / 1000} s for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

// Runs kelvo-devhost on a free port with a fresh token and data folder, and
// resolves once it has printed its ready line. A `dataDir` given by the
// caller is used as it is and left in place on stop. `env` is laid over this
// process's environment (HOME and XDG_CONFIG_HOME for the settings of other
// programs that import reads, say), `args` are added to the command line, and
// `tailscale` is the program asked for the Tailscale status.
export async function startDevhost({ timeoutMs = 20_000, dataDir: givenDataDir, env = {}, args = [], tailscale = null } = {}) {
  if (!existsSync(devhostPath)) throw new Error(`kelvo-devhost is not built: ${devhostPath} is missing`);
  await ensureTestBuild();
  const distDir = testDistDir;
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`the front-end test build is missing: ${distDir}`);
  const token = randomBytes(24).toString('hex');
  const dataDir = givenDataDir ?? mkdtempSync(join(tmpdir(), 'kelvo-e2e-data-'));
  const argv = ['--port', '0', '--ui-dir', distDir, '--data-dir', dataDir, ...args];
  if (tailscale) argv.push('--tailscale', tailscale);
  const fixture = await startFixture('kelvo-devhost', devhostPath, argv, {
    ready: readyAfter(READY),
    timeoutMs,
    // In the environment: a command line is open to every local account.
    // Local tabs run bash whatever shell, if any, the test run was started
    // from: the cases that type into them speak its line editor.
    env: { ...process.env, SHELL: '/bin/bash', ...env, KELVO_DEVHOST_TOKEN: token },
    graceMs: 5_000,
  });
  const url = fixture.value;
  const origin = new URL(url).origin;

  return {
    url,
    origin,
    port: Number(new URL(url).port),
    token,
    pid: fixture.pid,
    dataDir,
    stderr: fixture.stderr,
    running: fixture.running,
    // Ends it with a signal of the caller's choice; the data folder stays.
    kill: fixture.kill,
    async stop() {
      const exited = await fixture.stop();
      if (!givenDataDir) rmSync(dataDir, { recursive: true, force: true });
      return exited;
    },
  };
}

// ignoreHTTPSErrors: the page may reach our own cloud server's sockets, whose
// certificate comes from the run's CA.
export async function startBrowser({ ignoreHTTPSErrors = false, extraArgs = [] } = {}) {
  if (!existsSync(chromiumPath)) throw new Error(`Chromium is missing at ${chromiumPath}`);
  const profile = mkdtempSync(join(tmpdir(), 'kelvo-e2e-chromium-'));
  // A persistent context is how playwright takes a profile folder of our own.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    ignoreHTTPSErrors,
    args: [...CHROMIUM_ARGS, ...extraArgs],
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
