// The direct path needs an address other than loopback (with only `lo`
// Chromium gathers no candidate) and must not reach a real network: the
// scenario runs in a network namespace of its own with a veth pair. Making
// one needs root; without it the case is skipped.
import { spawn, spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const LIMIT_MS = 110_000;

const NETWORK = [
  'ip link set lo up',
  'ip link add kv0 type veth peer name kv1',
  'ip addr add 10.250.0.1/24 dev kv0',
  'ip addr add 10.250.0.2/24 dev kv1',
  'ip link set kv0 up',
  'ip link set kv1 up',
  'ip route add default via 10.250.0.2',
].join(' && ');

function runScenario() {
  return new Promise((resolve, reject) => {
    const child = spawn(
      'unshare',
      ['-n', 'sh', '-c', `${NETWORK} && exec "$0" "$1"`, process.execPath, join(here, 'share_direct_scenario.mjs')],
      {
        stdio: ['ignore', 'pipe', 'pipe'],
        env: process.env,
      },
    );
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the direct scenario did not finish within ${LIMIT_MS / 1000} s: ${out.slice(-2000)}`));
    }, LIMIT_MS);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (code === 0 && out.includes('DIRECT_OK')) resolve();
      else reject(new Error(`the direct scenario failed (exit ${code}): ${out.slice(-3000)}`));
    });
  });
}

export const tests = [
  {
    name: 'sharing direct: the guest and the host move onto the data channel, then fall back to the relay',
    timeoutMs: LIMIT_MS + 10_000,
    async run() {
      if (process.getuid?.() !== 0) throw Object.assign(new Error('needs root to make a network namespace'), { skipped: true });
      if (spawnSync('sh', ['-c', 'command -v ip && command -v unshare'], { stdio: 'ignore' }).status !== 0)
        throw Object.assign(new Error('needs ip (iproute2) and unshare to make a network namespace'), { skipped: true });
      await runScenario();
    },
  },
];
