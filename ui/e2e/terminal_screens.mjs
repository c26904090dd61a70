// Screenshots of the terminal views through the devhost, for looking at, not a
// test: a local terminal tab, the new-tab page, a host tab's connection card and
// the prompt dialogs. Saved under ui/test-results/. Run: node e2e/terminal_screens.mjs
import { join } from 'node:path';
import { startBrowser, startDevhost, uiDir } from './harness.mjs';
import { screenshotsIn } from './screenshots.mjs';

const outDir = join(uiDir, 'test-results');
const shoot = screenshotsIn(outDir);

const host = (id, label, address, group) => ({
  id,
  label,
  address,
  port: 22,
  group_id: group,
  tags: ['web'],
  auth: { kind: 'inline', username: 'deploy', has_password: true, key_id: null },
  startup_snippet_id: null,
  os: null,
  pinned: false,
  forwards: [],
});

const devhost = await startDevhost();
const browser = await startBrowser();
try {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(devhost.url);
  await page.evaluate(() => {
    window.__KELVO_TEST__.stores.useSettings.getState().set({ theme: 'dark', locale: 'en', setupDone: true, welcomed: true });
  });
  await page.reload();
  await page.getByTestId('titlebar').waitFor({ state: 'visible', timeout: 15_000 });
  await page.waitForFunction(() => window.__KELVO_TEST__.stores.useVault.getState().loaded, null, { timeout: 15_000 });

  // A local terminal: the back end runs the login shell.
  await page.locator('.nav-local').click();
  await page.waitForTimeout(1500);
  await page.keyboard.type('echo hi from kelvo\r');
  await page.waitForTimeout(800);
  await shoot(page, 'terminal-local');

  await page.evaluate(
    ([hosts]) => {
      const { useVault } = window.__KELVO_TEST__.stores;
      const s = useVault.getState().snapshot;
      useVault.setState({
        loaded: true,
        loadError: null,
        snapshot: { ...s, hosts, groups: [{ id: 'g1', name: 'Production', parent_id: null }] },
      });
    },
    [[host('h1', 'web-1', '10.0.0.11', null), host('h2', 'db', 'db.internal', 'g1'), host('h3', '', 'cache.internal', 'g1')]],
  );
  await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().openNewTab());
  await page.waitForTimeout(400);
  await shoot(page, 'terminal-newtab');

  // A host tab: opening fails here (no SSH sessions in this back end yet), which
  // shows the connection card's failure; the prompts are then laid over it.
  await page.locator('.nt-card').first().click();
  await page.waitForTimeout(1500);
  await shoot(page, 'terminal-card-failed');
  const prompts = [
    [
      'hostkey-new',
      {
        kind: 'host_key',
        host: 'db.internal',
        port: 2222,
        algorithm: 'ssh-ed25519',
        fingerprint: 'SHA256:3q2+7w0kP0l4y0Hh3S5f5zM9fJQk8r8yZkq0wq2c1sE',
        known: [],
      },
    ],
    [
      'hostkey-changed',
      {
        kind: 'host_key',
        host: 'db.internal',
        port: 22,
        algorithm: 'ssh-ed25519',
        fingerprint: 'SHA256:3q2+7w0kP0l4y0Hh3S5f5zM9fJQk8r8yZkq0wq2c1sE',
        known: [
          { algorithm: 'ssh-rsa', fingerprint: 'SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldold1', added_at: 1700000000000 },
        ],
      },
    ],
    ['password', { kind: 'password', username: 'deploy', attempt: 2 }],
    [
      'interactive',
      {
        kind: 'keyboard_interactive',
        name: '',
        instructions: 'Two-factor check',
        prompts: [
          { prompt: 'Verification code: ', echo: true },
          { prompt: 'Password:', echo: false },
        ],
      },
    ],
  ];
  for (const [name, prompt] of prompts) {
    await page.evaluate(
      ([p, id]) => {
        const { useUi } = window.__KELVO_TEST__.stores;
        const tab = useUi.getState().tabs.at(-1);
        useUi.getState().patchTab(tab.id, { prompt: { id, prompt: p } });
      },
      [prompt, prompts.findIndex((x) => x[0] === name) + 1],
    );
    await page.waitForTimeout(300);
    await shoot(page, `terminal-prompt-${name}`);
  }
} finally {
  await browser.close();
  await devhost.stop();
}
