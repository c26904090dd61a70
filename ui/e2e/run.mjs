// End-to-end tests: the built front-end in headless Chromium, driving the real
// back end through kelvo-devhost. Prints one line per test and a closing
// "N passed, N failed"; exits non-zero on any failure.
import { startBrowser, startDevhost } from './harness.mjs';
import { tests as agentsTests } from './agents_tests.mjs';
import { tests as bridgeTests } from './bridge_tests.mjs';
import { tests as filesTests } from './files_tests.mjs';
import { tests as forwardsTests } from './forwards_tests.mjs';
import { tests as cloudTests } from './cloud_tests.mjs';
import { tests as exitTests } from './exit_tests.mjs';
import { tests as hostsTests } from './hosts_tests.mjs';
import { tests as importTests } from './import_tests.mjs';
import { tests as keychainTests } from './keychain_tests.mjs';
import { tests as settingsSyncTests } from './settings_sync_tests.mjs';
import { tests as shareTests } from './share_tests.mjs';
import { tests as shellTests } from './shell_tests.mjs';
import { tests as shareUiTests } from './share_ui_tests.mjs';
import { tests as snippetsTests } from './snippets_tests.mjs';
import { tests as sshTests, stopSshServer } from './ssh_tests.mjs';
import { tests as terminalTests } from './terminal_tests.mjs';
import { tests as transfersTests } from './transfers_tests.mjs';
import { tests as typingTests } from './typing_tests.mjs';
import { tests as updateTests } from './update_tests.mjs';
import { tests as vaultTests } from './vault_tests.mjs';
import { tests as windowTests } from './window_tests.mjs';

const tests = [
  ...bridgeTests,
  ...shellTests,
  ...vaultTests,
  ...settingsSyncTests,
  ...sshTests,
  ...terminalTests,
  ...typingTests,
  ...snippetsTests,
  ...agentsTests,
  ...hostsTests,
  ...keychainTests,
  ...filesTests,
  ...importTests,
  ...forwardsTests,
  ...transfersTests,
  ...exitTests,
  ...cloudTests,
  ...shareTests,
  ...shareUiTests,
  ...updateTests,
  ...windowTests,
];

tests.push(...(await import('./share_direct_tests.mjs')).tests);

const TEST_TIMEOUT_MS = 60_000;

function withTimeout(promise, ms, name) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${name}: did not finish within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

async function main() {
  let passed = 0;
  let failed = 0;
  let skipped = 0;
  let devhost;
  let browser;
  try {
    devhost = await startDevhost();
    browser = await startBrowser();
  } catch (error) {
    console.log(`not ok - start: ${error.message}`);
    await browser?.close().catch(() => {});
    await devhost?.stop().catch(() => {});
    console.log(`${passed} passed, ${failed + 1} failed`);
    return 1;
  }

  const only = process.env.KELVO_E2E_ONLY;
  for (const test of tests) {
    if (only && !test.name.includes(only)) continue;
    const page = await browser.context.newPage();
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));
    try {
      await withTimeout(test.run({ page, devhost }), test.timeoutMs ?? TEST_TIMEOUT_MS, test.name);
      if (!devhost.running()) throw new Error('kelvo-devhost is no longer running');
      passed += 1;
      console.log(`ok - ${test.name}`);
    } catch (error) {
      if (error?.skipped) {
        skipped += 1;
        console.log(`skip - ${test.name}: ${error.message}`);
        continue;
      }
      failed += 1;
      console.log(`not ok - ${test.name}: ${error.message}`);
      if (pageErrors.length) console.log(`  page errors: ${pageErrors.join(' | ')}`);
    } finally {
      await page.close().catch(() => {});
    }
  }

  await browser.close().catch(() => {});
  await stopSshServer().catch((error) => console.log(`  stopping the harness sshd: ${error.message}`));
  const { code, signal } = await devhost.stop();
  // SIGTERM is how we stop it; anything else means it fell over on its own.
  if (!(code === 0 || signal === 'SIGTERM')) {
    failed += 1;
    console.log(`not ok - kelvo-devhost stops cleanly: exit ${code ?? signal}; stderr: ${devhost.stderr()}`);
  }
  console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ''}`);
  return failed === 0 ? 0 : 1;
}

process.exitCode = await main();
