// End-to-end cases of the agents bridge: a stock MCP client starts the real
// `kelvo mcp`, which reaches the application running behind kelvo-devhost,
// whose page runs the tools on real local terminal tabs.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { ErrorCode, McpError } from '@modelcontextprotocol/sdk/types.js';
import { buildDir, pollUntil, startDevhost } from './harness.mjs';
import { openWith } from './shell_tests.mjs';
import { screenText, waitScreen, waitStatus } from './ssh_tests.mjs';

const LOCAL_HOST_ID = '00000000-0000-0000-0000-000000000000';
const WAIT = 15_000;
const CLIENT_NAME = 'e2e-agent';

const terminal = { type: 'string', description: "The terminal's id, as list_terminals gives it." };
// The four tools as an MCP client sees them.
const expectedTools = [
  {
    name: 'list_terminals',
    title: 'List terminals',
    description:
      'Lists the Kelvo terminal tabs the user has opened to agents: id, title, server, whether connected, the access given (read, or read and type) and the working directory.',
    inputSchema: { type: 'object', properties: {} },
    annotations: { readOnlyHint: true },
  },
  {
    name: 'read_terminal',
    title: 'Read terminal',
    description: 'Returns the text of a terminal: its last lines, scrollback included, as the user sees them.',
    inputSchema: {
      type: 'object',
      properties: {
        terminal,
        lines: {
          type: 'integer',
          description: 'How many of the last lines to return (default 100, at most 5000).',
          minimum: 1,
          maximum: 5000,
        },
      },
      required: ['terminal'],
    },
    annotations: { readOnlyHint: true },
  },
  {
    name: 'run_command',
    title: 'Run command',
    description:
      "Types a shell command into a terminal and presses Enter, waits until the shell's prompt is back, and returns what the command printed. Needs the access to type. If the command is still running when the time is up, says so and returns what it has printed so far; it keeps running (stop it with send_input \\u0003).",
    inputSchema: {
      type: 'object',
      properties: {
        terminal,
        command: { type: 'string', description: 'The command line to run.' },
        timeout_seconds: {
          type: 'integer',
          description: 'How long to wait for it to finish (default 60, at most 600).',
          minimum: 1,
          maximum: 600,
        },
      },
      required: ['terminal', 'command'],
    },
    annotations: { destructiveHint: true, openWorldHint: true },
  },
  {
    name: 'send_input',
    title: 'Send input',
    description:
      "Types text into a terminal exactly as given, as keys pressed: nothing is added, so end it with \\r to press Enter. Control keys are characters: \\u0003 is Ctrl+C, \\u0004 Ctrl+D, \\u001b Escape, \\u001b[A the up arrow. Needs the access to type. Returns the terminal's last lines a moment later.",
    inputSchema: {
      type: 'object',
      properties: { terminal, text: { type: 'string', description: 'What to type.' } },
      required: ['terminal', 'text'],
    },
    annotations: { destructiveHint: true, openWorldHint: true },
  },
];

const texts = {
  notOpen: (id) => `No terminal "${id}" is open to agents. Call list_terminals to see the ones that are.`,
  readOnly: (id) =>
    `The user lets agents read terminal "${id}" but not type into it. Ask them to allow typing in Kelvo if it is needed.`,
  turnedOff: 'The user has turned agents off in Kelvo.',
  closed: 'Kelvo closed the connection while the call was running: it was quit, or agents were turned off in its Settings.',
  notRunning:
    'Kelvo is not running, or agents are turned off in its Settings. Ask the user to open Kelvo and turn on Settings → Agents.',
};

// A stock MCP client on a `kelvo mcp` of its own, finding its application
// (if any) through APPDATA.
async function mcpClient(appdata) {
  const client = new Client({ name: CLIENT_NAME, version: '1.0.0' });
  await client.connect(
    new StdioClientTransport({
      command: join(buildDir, 'app', 'kelvo'),
      args: ['mcp'],
      env: { APPDATA: appdata },
      stderr: 'ignore',
    }),
  );
  return client;
}

// An application of its own, on a data folder the MCP process finds through
// APPDATA; `args` go to the devhost.
async function agentsRig(page, args = []) {
  const appdata = mkdtempSync(join(tmpdir(), 'kelvo-e2e-agents-'));
  const devhost = await startDevhost({ dataDir: join(appdata, 'app.kelvo.desktop'), args });
  let client = null;
  const stop = async () => {
    await client?.close().catch(() => {});
    await devhost.stop();
    rmSync(appdata, { recursive: true, force: true });
  };
  try {
    await openWith(page, devhost, { setupDone: true, welcomed: true, locale: 'en', theme: 'dark', agents: true });
    const tabs = [];
    for (const title of ['A', 'B']) {
      const id = await page.evaluate(
        ([host, name]) => window.__KELVO_TEST__.terminal.createTab(host, name),
        [LOCAL_HOST_ID, title],
      );
      await page.evaluate((tab) => window.__KELVO_TEST__.stores.useUi.getState().activate(tab), id);
      await waitStatus(page, id, 'connected');
      await page.evaluate((tab) => window.__KELVO_TEST__.terminal.sessionOf(tab).type("PS1='e2e$ '\r"), id);
      await waitScreen(page, id, /^e2e\$ *$/m);
      tabs.push(id);
    }
    client = await mcpClient(appdata);
    return { devhost, client, appdata, a: tabs[0], b: tabs[1], stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Opens the robot panel of the active tab and chooses an access in it.
async function chooseAccess(page, tabId, label) {
  await page.evaluate((tab) => window.__KELVO_TEST__.stores.useUi.getState().activate(tab), tabId);
  const panel = page.getByTestId('agents-panel');
  if (!(await panel.isVisible())) await page.getByTestId('agents-button').click();
  await panel.getByRole('tab', { name: label, exact: true }).click();
  return panel;
}

const textOf = (result) => result.content.map((part) => part.text).join('');

export const tests = [
  {
    name: 'agents: calls their schemas refuse are invalid params, a failing tool is an error result',
    async run() {
      const appdata = mkdtempSync(join(tmpdir(), 'kelvo-e2e-agents-'));
      const client = await mcpClient(appdata);
      try {
        const refused = [
          ['nope', {}],
          ['read_terminal', {}],
          ['read_terminal', { terminal: 5 }],
          ['read_terminal', { terminal: 't', lines: 0 }],
          ['read_terminal', { terminal: 't', lines: 5001 }],
          ['read_terminal', { terminal: 't', lines: 2.5 }],
          ['run_command', { terminal: 't' }],
          ['run_command', { terminal: 't', command: 'ls', timeout_seconds: 601 }],
          ['send_input', { terminal: 't', text: ['x'] }],
        ];
        for (const [name, args] of refused) {
          await assert.rejects(
            client.callTool({ name, arguments: args }),
            // Kelvo's own words, not a refusal of the client's.
            (error) =>
              error instanceof McpError &&
              error.code === ErrorCode.InvalidParams &&
              /^MCP error -32602: (Unknown tool|Invalid arguments for tool)/.test(error.message),
            `${name} ${JSON.stringify(args)}`,
          );
        }
        // No application runs: the tool fails while it runs, which is a result.
        const failed = await client.callTool({ name: 'read_terminal', arguments: { terminal: 't', lines: 5000 } });
        assert.equal(failed.isError, true);
        assert.equal(textOf(failed), texts.notRunning);
      } finally {
        await client.close().catch(() => {});
        rmSync(appdata, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'agents: a program Kelvo starts inherits none of its descriptors',
    async run({ page }) {
      // The opener lists what it was given: ls's own listing of the folder
      // aside, only standard input, output and error may be there.
      const root = mkdtempSync(join(tmpdir(), 'kelvo-e2e-fds-'));
      const listing = join(root, 'fds.txt');
      const opener = join(root, 'opener.sh');
      writeFileSync(opener, `#!/bin/sh\nexec ls -l /proc/self/fd > '${listing}'\n`);
      chmodSync(opener, 0o755);
      // The endpoint listens and holds the MCP process's connection; the
      // page's bridge to the devhost is open.
      const rig = await agentsRig(page, ['--opener', opener]);
      try {
        await page.evaluate((url) => window.__KELVO_TEST__.invoke('open_link', { url }), 'https://example.org/kelvo');
        // ls writes its listing in one piece as it ends.
        const text = await pollUntil(
          'the opener to list its descriptors',
          () => existsSync(listing) && readFileSync(listing, 'utf8').endsWith('\n') && readFileSync(listing, 'utf8'),
          WAIT,
        );
        const inherited = text
          .split('\n')
          .map((line) => line.match(/ (\d+) -> (.*)$/))
          .filter((m) => m && !/^\/proc\/\d+\/fd$/.test(m[2]))
          .map((m) => m[1]);
        assert.deepEqual(inherited, ['0', '1', '2'], text);
      } finally {
        await rig.stop();
        rmSync(root, { recursive: true, force: true });
      }
    },
  },
  {
    name: 'agents: a stock MCP client runs a command in the tab opened to it, and only there',
    async run({ page }) {
      const rig = await agentsRig(page);
      try {
        const { client, a, b } = rig;
        assert.deepEqual(client.getServerVersion(), { name: 'kelvo', title: 'Kelvo', version: '0.2.3' });
        assert.deepEqual((await client.listTools()).tools, expectedTools);

        const panel = await chooseAccess(page, a, 'Read and type');
        await panel.getByTestId('agent-clients').getByText(CLIENT_NAME).waitFor({ timeout: WAIT });
        await page.keyboard.press('Escape');
        await page.getByTestId('tab-tools').getByTestId('agents-button').waitFor();
        assert.equal(await page.locator(`[data-tab="${a}"] [data-testid="agents-mark"]`).count(), 1);

        const listed = JSON.parse(textOf(await client.callTool({ name: 'list_terminals', arguments: {} })));
        assert.deepEqual(
          listed.map((t) => [t.terminal, t.title, t.server, t.access]),
          [[a, 'A', 'this computer (local shell)', 'read and type']],
        );

        const ran = await client.callTool({ name: 'run_command', arguments: { terminal: a, command: 'echo kelvo-$((6*7))' } });
        assert.equal(ran.isError, false, textOf(ran));
        assert.match(textOf(ran), /^kelvo-42$/m);
        await waitScreen(page, a, /^e2e\$ echo kelvo-\$\(\(6\*7\)\)$/m);

        const before = await screenText(page, b);
        for (const [name, args] of [
          ['send_input', { terminal: b, text: 'echo nope\r' }],
          ['run_command', { terminal: b, command: 'echo nope' }],
        ]) {
          const refused = await client.callTool({ name, arguments: args });
          assert.equal(refused.isError, true, name);
          assert.equal(textOf(refused), texts.notOpen(b));
        }
        assert.equal(await screenText(page, b), before, 'tab B changed');

        await chooseAccess(page, a, 'Read');
        const readOnly = await client.callTool({ name: 'send_input', arguments: { terminal: a, text: 'x' } });
        assert.equal(readOnly.isError, true);
        assert.equal(textOf(readOnly), texts.readOnly(a));
        const read = await client.callTool({ name: 'read_terminal', arguments: { terminal: a, lines: 3 } });
        assert.equal(read.isError, false);
        assert.match(textOf(read), /^\[A — connected\]\n/);
      } finally {
        await rig.stop();
      }
    },
  },
  {
    name: 'agents: turning agents off answers the waiting call, and then Kelvo is not reachable',
    async run({ page }) {
      const rig = await agentsRig(page);
      try {
        const { client, a } = rig;
        await chooseAccess(page, a, 'Read and type');
        await page.keyboard.press('Escape');
        const waiting = client.callTool({
          name: 'run_command',
          arguments: { terminal: a, command: 'sleep 20', timeout_seconds: 30 },
        });
        await waitScreen(page, a, /^e2e\$ sleep 20$/m);

        // Off in the settings, as the user does.
        await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().goHome('settings'));
        const section = page.locator('#settings-agents + .table');
        await section.getByRole('switch', { name: 'Let agents into terminals' }).click();
        const answered = await waiting;
        assert.equal(answered.isError, true);
        assert.equal(textOf(answered), texts.turnedOff);
        // The endpoint's file goes with it.
        const file = join(rig.appdata, 'app.kelvo.desktop', 'agents.json');
        const deadline = Date.now() + WAIT;
        while (existsSync(file)) {
          if (Date.now() > deadline) throw new Error('agents.json stayed after agents were turned off');
          await page.waitForTimeout(50);
        }

        // A call that meets the old connection before its end is seen gets the
        // closed text; the one after it finds no application.
        let after = await client.callTool({ name: 'list_terminals', arguments: {} });
        if (textOf(after) === texts.closed) after = await client.callTool({ name: 'list_terminals', arguments: {} });
        assert.equal(after.isError, true);
        assert.equal(textOf(after), texts.notRunning);
        assert.deepEqual(await page.evaluate(() => window.__KELVO_TEST__.stores.useUi.getState().tabs.length), 2);
      } finally {
        await rig.stop();
      }
    },
  },
];
