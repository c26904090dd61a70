// The end-to-end cases. Each gets a fresh page and the shared devhost.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { httpRequest, pollUntil, testDistDir, upgradeHeaders } from './harness.mjs';

async function openApp(page, devhost) {
  await page.goto(devhost.url);
  await page.getByTestId('titlebar').waitFor({ state: 'visible', timeout: 15_000 });
}

// A call through the page's own window layer: { ok } or { error } as rejected.
function call(page, cmd, args) {
  return page.evaluate(
    async ([c, a]) => {
      try {
        return { ok: await window.__KELVO_TEST__.invoke(c, a) };
      } catch (error) {
        return { error };
      }
    },
    [cmd, args],
  );
}

// A WebSocket of the test's own from inside the page (so it carries the page's
// origin): sends the frames once open, collects the answers until `answers` have
// come or the server closes. Binary frames are given as text and sent as bytes.
function rawSocket(page, { token, frames = [], answers = 0, timeoutMs = 10_000 }) {
  return page.evaluate(
    ({ token: t, frames: fs, answers: n, timeoutMs: ms }) =>
      new Promise((resolve) => {
        const url = `ws://${location.host}/bridge${t === null ? '' : `?token=${encodeURIComponent(t)}`}`;
        const ws = new WebSocket(url);
        const got = [];
        let opened = false;
        const timer = setTimeout(() => ws.close(), ms);
        ws.onopen = () => {
          opened = true;
          for (const f of fs) {
            if (f.binary) ws.send(new TextEncoder().encode(f.data));
            else if (f.size) ws.send(new Uint8Array(f.size));
            else ws.send(f.data);
          }
          if (n === 0 && fs.length === 0) ws.close();
        };
        ws.onmessage = (event) => {
          got.push(JSON.parse(event.data));
          if (n > 0 && got.length >= n) ws.close();
        };
        ws.onclose = (event) => {
          clearTimeout(timer);
          resolve({ opened, got, code: event.code, reason: event.reason });
        };
      }),
    { token, frames, answers, timeoutMs },
  );
}

// The policy's directives: name -> its sources.
function policyDirectives(policy) {
  return Object.fromEntries(
    policy.split('; ').map((directive) => {
      const [name, ...sources] = directive.split(' ');
      return [name, sources];
    }),
  );
}

// "'sha256-...'" of every script the served folder holds, ascending.
function folderScriptHashes(folder) {
  return readdirSync(folder, { recursive: true })
    .filter((name) => /\.m?js$/.test(name))
    .map(
      (name) =>
        `'sha256-${createHash('sha256')
          .update(readFileSync(join(folder, name)))
          .digest('base64')}'`,
    )
    .sort();
}

async function windowOps(devhost) {
  const answer = await httpRequest(devhost.port, `/__devhost/window-ops?token=${devhost.token}`);
  assert.equal(answer.status, 200);
  return JSON.parse(answer.body);
}

export const tests = [
  {
    name: 'the page loads with its title bar',
    async run({ page, devhost }) {
      await openApp(page, devhost);
      assert.equal(await page.title(), 'Kelvo');
      assert.equal(await page.getByTestId('titlebar-title').textContent(), 'Kelvo');
      assert.equal(await page.getByTestId('window-close').isVisible(), true);
    },
  },
  {
    name: 'a command round-trips through the page',
    async run({ page, devhost }) {
      await openApp(page, devhost);
      // The status line shows the answer of links_take, made as the page starts.
      await page.locator('[data-testid="status-line"][data-state="ok"]').waitFor({ timeout: 15_000 });
      assert.equal(await page.getByTestId('status-value').textContent(), '[]');
      const answers = await page.evaluate(async () => {
        const { api } = window.__KELVO_TEST__;
        return { links: await api.linksTake(), disk: await api.diskEncryption() };
      });
      assert.deepEqual(answers, { links: [], disk: 'unknown' });
    },
  },
  {
    name: "a page warning reaches the devhost's log in the page area",
    async run({ page, devhost }) {
      await openApp(page, devhost);
      const line = 'kelvo: warn: page: an envelope that is not JSON was dropped\n';
      // The devhost is shared: count this warning's lines before and after.
      const count = () => devhost.stderr().split(line).length - 1;
      const before = count();
      await page.evaluate(() => window.__KELVO__.receive('not json{'));
      await pollUntil('the page warning in the devhost log', () => count() === before + 1, 10_000);
    },
  },
  {
    name: 'a channel delivers 10,000 messages in order',
    async run({ page, devhost }) {
      await openApp(page, devhost);
      const result = await page.evaluate(async () => {
        const { invoke, Channel } = window.__KELVO_TEST__;
        const channel = new Channel();
        const seen = [];
        channel.onmessage = (message) => seen.push(message.seq);
        const answer = await invoke('plugin:devhost|channel_burst', { channel, count: 10000 });
        // The answer travels behind the last message, so all have arrived by now.
        const outOfOrder = seen.findIndex((seq, i) => seq !== i);
        return { answer, count: seen.length, outOfOrder };
      });
      assert.deepEqual(result, { answer: 10000, count: 10000, outOfOrder: -1 });
    },
  },
  {
    name: 'channel bytes arrive as bytes, in order',
    async run({ page, devhost }) {
      await openApp(page, devhost);
      const text = await page.evaluate(async () => {
        const { invoke, Channel } = window.__KELVO_TEST__;
        const channel = new Channel();
        let joined = '';
        const decoder = new TextDecoder();
        channel.onmessage = (bytes) => {
          if (!(bytes instanceof Uint8Array)) throw new Error('not bytes');
          joined += decoder.decode(bytes);
        };
        await invoke('plugin:devhost|channel_burst', { channel, count: 500, bytes: true });
        // Output may come after the answer, which goes ahead of it.
        const size = Array.from({ length: 500 }, (_, i) => `${i}\n`).join('').length;
        for (let i = 0; i < 200 && joined.length < size; i += 1) await new Promise((r) => setTimeout(r, 25));
        return joined;
      });
      const expected = Array.from({ length: 500 }, (_, i) => `${i}\n`).join('');
      assert.equal(text, expected);
    },
  },
  {
    name: 'a broadcast event reaches listen',
    async run({ page, devhost }) {
      await openApp(page, devhost);
      const event = await page.evaluate(async () => {
        const { invoke, listen } = window.__KELVO_TEST__;
        const got = new Promise((resolve) => {
          listen('kelvo-e2e-event', resolve);
        });
        await invoke('plugin:devhost|emit', { event: 'kelvo-e2e-event', payload: { n: 1, s: 'é' } });
        return got;
      });
      assert.deepEqual(event, { event: 'kelvo-e2e-event', payload: { n: 1, s: 'é' } });
    },
  },
  {
    name: 'a wrong or missing token is refused',
    async run({ page, devhost }) {
      for (const query of ['?token=wrong', `?token=${devhost.token}x`, '?token=', '']) {
        const answer = await httpRequest(devhost.port, `/bridge${query}`, upgradeHeaders());
        assert.equal(answer.status, 403, `bridge${query}`);
      }
      const ops = await httpRequest(devhost.port, '/__devhost/window-ops?token=wrong');
      assert.equal(ops.status, 403);
      // From the browser: the socket never opens.
      await openApp(page, devhost);
      for (const token of ['wrong', null]) {
        const socket = await rawSocket(page, { token });
        assert.equal(socket.opened, false, `token ${token}`);
      }
      // The right token opens it, so the refusals above were the token's doing.
      const good = await rawSocket(page, { token: devhost.token });
      assert.equal(good.opened, true);
    },
  },
  {
    // Every local account reads a command line; the token is the whole bridge.
    name: "the token is not on the devhost's command line",
    async run({ devhost }) {
      const argv = readFileSync(`/proc/${devhost.pid}/cmdline`, 'utf8').split('\0');
      assert.ok(argv[0].endsWith('kelvo-devhost'), `not the devhost's command line: ${argv.join(' ')}`);
      assert.equal(argv.filter((arg) => arg.includes(devhost.token)).length, 0, `the token shows in: ${argv.join(' ')}`);
    },
  },
  {
    name: 'a bridge opened with a stream answers on the stream only, in order, and the stream needs its token and key',
    async run({ page, devhost }) {
      await page.goto(`${devhost.origin}/__no-front-end`);
      const seen = await page.evaluate(async (token) => {
        const key = '0123456789abcdef0123456789abcdef';
        const stream = (query) => fetch(`/bridge/stream?${query}`, { cache: 'no-store' });
        const refusals = {};
        const ws = new WebSocket(`ws://${location.host}/bridge?token=${encodeURIComponent(token)}&stream=${key}`);
        const onSocket = [];
        ws.onmessage = (event) => onSocket.push(String(event.data));
        await new Promise((opened, failed) => {
          ws.onopen = opened;
          ws.onerror = () => failed(new Error('the bridge did not open'));
        });
        for (const id of [1, 2, 3]) ws.send(JSON.stringify({ type: 'invoke', id, cmd: `no_such_command_${id}`, args: {} }));
        refusals.noToken = (await stream(`key=${key}`)).status;
        refusals.wrongToken = (await stream(`token=wrong&key=${key}`)).status;
        refusals.unknownKey = (await stream(`token=${encodeURIComponent(token)}&key=${'f'.repeat(32)}`)).status;
        const response = await stream(`token=${encodeURIComponent(token)}&key=${key}`);
        const reader = response.body.getReader();
        let bytes = new Uint8Array(0);
        const messages = [];
        while (messages.length < 3) {
          const { done, value } = await reader.read();
          if (done) break;
          const joined = new Uint8Array(bytes.length + value.length);
          joined.set(bytes);
          joined.set(value, bytes.length);
          bytes = joined;
          while (bytes.length >= 5) {
            const length = new DataView(bytes.buffer, bytes.byteOffset).getUint32(1);
            if (bytes.length < 5 + length) break;
            messages.push([String.fromCharCode(bytes[0]), JSON.parse(new TextDecoder().decode(bytes.subarray(5, 5 + length)))]);
            bytes = bytes.slice(5 + length);
          }
        }
        // One stream per bridge.
        refusals.second = (await stream(`token=${encodeURIComponent(token)}&key=${key}`)).status;
        // The stream ends with its bridge.
        ws.close();
        let ended = false;
        for (let i = 0; i < 100 && !ended; i += 1) ended = (await reader.read()).done;
        return { status: response.status, type: response.headers.get('content-type'), messages, onSocket, refusals, ended };
      }, devhost.token);
      assert.equal(seen.status, 200);
      assert.equal(seen.type, 'application/octet-stream');
      assert.deepEqual(
        seen.messages.map(([kind, envelope]) => [kind, envelope.type, envelope.id]),
        [
          ['t', 'reject', 1],
          ['t', 'reject', 2],
          ['t', 'reject', 3],
        ],
      );
      assert.equal(seen.messages[0][1].error, 'Command no_such_command_1 not found');
      assert.deepEqual(seen.onSocket, []);
      assert.deepEqual(seen.refusals, { noToken: 403, wrongToken: 403, unknownKey: 404, second: 404 });
      assert.equal(seen.ended, true);
      // A stream key is long lower-case hexadecimal.
      for (const key of ['NOT-HEX-AT-ALL-0000', '0123abcd', 'ABCDEF0123456789ABCDEF']) {
        const answer = await httpRequest(devhost.port, `/bridge?token=${devhost.token}&stream=${key}`, upgradeHeaders());
        assert.equal(answer.status, 400, key);
      }
    },
  },
  {
    name: 'a foreign origin is refused',
    async run({ devhost }) {
      const bridge = `/bridge?token=${devhost.token}`;
      for (const origin of [
        'http://evil.example',
        `http://127.0.0.1:${devhost.port + 1}`,
        'null',
        `https://127.0.0.1:${devhost.port}`,
      ]) {
        const answer = await httpRequest(devhost.port, bridge, upgradeHeaders({ Origin: origin }));
        assert.equal(answer.status, 403, origin);
      }
      for (const origin of [devhost.origin, `http://localhost:${devhost.port}`]) {
        const answer = await httpRequest(devhost.port, bridge, upgradeHeaders({ Origin: origin }));
        assert.equal(answer.status, 101, origin);
      }
    },
  },
  {
    name: 'unknown commands and refused plug-in commands get their texts',
    async run({ page, devhost }) {
      await openApp(page, devhost);
      const cases = [
        ['no_such_command', 'Command no_such_command not found'],
        ['Links_take', 'Command Links_take not found'],
        ['links_take ', 'Command links_take  not found'],
        ['plugin:window|set_title', 'Command plugin:window|set_title not allowed by ACL'],
        ['plugin:dialog|message', 'Command plugin:dialog|message not allowed by ACL'],
      ];
      for (const [cmd, text] of cases) {
        assert.deepEqual(await call(page, cmd, {}), { error: text }, cmd);
      }
      const appError = await page.evaluate(async () => {
        const { invoke, toAppError } = window.__KELVO_TEST__;
        return invoke('no_such_command').catch(toAppError);
      });
      assert.deepEqual(appError, {
        code: 'unknown',
        message: 'Command no_such_command not found',
        detail: 'Command no_such_command not found',
      });
    },
  },
  {
    name: 'raw-byte and non-object payloads are rejected and the devhost keeps running',
    async run({ page, devhost }) {
      await openApp(page, devhost);
      const raw = await rawSocket(page, {
        token: devhost.token,
        frames: [
          { binary: true, data: '{"type":"invoke","id":1,"cmd":"history_clear"}\n\u0000\u00ffraw' },
          { binary: true, data: '{"type":"invoke","id":2,"cmd":"links_take"}\nraw' },
        ],
        answers: 2,
      });
      const byId = Object.fromEntries(raw.got.map((e) => [e.id, e]));
      assert.deepEqual(byId[1], {
        type: 'reject',
        id: 1,
        error:
          'invalid args `hostId` for command `history_clear`: command history_clear expected a value for key hostId but the IPC call used a bytes payload',
      });
      // A command without arguments never looks at the payload.
      assert.deepEqual(byId[2], { type: 'resolve', id: 2, value: [] });

      assert.deepEqual(await call(page, 'host_pin', 5), {
        error: 'invalid args `id` for command `host_pin`: command host_pin missing required key id',
      });
      // Only optional arguments: they read as none, so the body runs; its own
      // answer (a result or an ErrorBody) is not an argument text.
      const optional = await call(page, 'history_clear', [1, 2]);
      assert.ok(!('error' in optional) || typeof optional.error.code === 'string', JSON.stringify(optional));
      assert.deepEqual(await call(page, 'links_take', 'text'), { ok: [] });
    },
  },
  {
    name: 'an unreadable call is refused alone and the bridge stays; only an oversize frame closes it',
    async run({ page, devhost }) {
      await openApp(page, devhost);
      const deep = '['.repeat(200) + ']'.repeat(200);
      const kept = await rawSocket(page, {
        token: devhost.token,
        frames: [
          // The reader refuses these, but each names its call: refused under that id.
          { data: '{"type":"invoke","id":11,"cmd":"links_take","args":{"s":"a\\ud800"}}' },
          { data: '{"type":"invoke","id":12,"cmd":"links_take","args":1e400}' },
          { data: `{"type":"invoke","id":13,"cmd":"links_take","args":${deep}}` },
          { binary: true, data: '{"type":"invoke","id":14,"cmd":"links_take","x":1e400}\nraw' },
          // Without an id there is no call to answer: dropped.
          { data: 'not json' },
          { data: '[1,2]' },
          { data: '{"type":"invoke","cmd":"links_take","args":1e400}' },
          { binary: true, data: 'no header line' },
          // A call with a readable id but a broken shape is answered too.
          { data: '{"type":"invoke","id":15,"cmd":3}' },
          { data: '{"type":"invoke","id":16,"cmd":"links_take"}' },
        ],
        answers: 6,
        timeoutMs: 20_000,
      });
      assert.equal(kept.opened, true);
      assert.deepEqual(
        kept.got.map((e) => [e.type, e.id, typeof e.error === 'string' ? e.error.slice(0, 20) : e.value]),
        [
          ['reject', 11, 'a call must be JSON:'],
          ['reject', 12, 'a call must be JSON:'],
          ['reject', 13, 'a call must be JSON:'],
          ['reject', 14, 'a binary call header'],
          ['reject', 15, 'a call needs a strin'],
          ['resolve', 16, []],
        ],
      );
      // The test closed it once the answers were in; the server did not.
      assert.ok([1000, 1005].includes(kept.code), `closed with ${kept.code} ${kept.reason}`);

      const oversize = await rawSocket(page, {
        token: devhost.token,
        frames: [{ size: 16 * 1024 * 1024 + 1 }],
        timeoutMs: 20_000,
      });
      assert.equal(oversize.code, 1009);

      // The page's own bridge: a lone surrogate from a cut string costs that
      // call, while a channel opened before it and later calls go on.
      const own = await page.evaluate(async () => {
        const { invoke, Channel } = window.__KELVO_TEST__;
        const channel = new Channel();
        let seen = 0;
        channel.onmessage = () => (seen += 1);
        const broken = await invoke('links_take', { s: 'cut \ud83d' }).then(
          () => 'resolved',
          (error) => String(error),
        );
        const burst = await invoke('plugin:devhost|channel_burst', { channel, count: 100 });
        return { broken: broken.slice(0, 20), burst, seen, after: await invoke('links_take') };
      });
      assert.deepEqual(own, { broken: 'a call must be JSON:', burst: 100, seen: 100, after: [] });
      assert.equal((await httpRequest(devhost.port, '/')).status, 200);
    },
  },
  {
    name: 'the window buttons and the drag region reach the shell',
    async run({ page, devhost }) {
      await openApp(page, devhost);
      const before = (await windowOps(devhost)).length;
      await page.getByTestId('window-minimize').click();
      await page.getByTestId('window-maximize').click();
      await page.getByTestId('window-close').click();
      // A direct press on the drag strip drags; a double press also toggles
      // maximise; a press on the bar's title (a child) does neither.
      await page.getByTestId('titlebar-drag').click();
      await page.getByTestId('titlebar-title').click();
      await page.getByTestId('titlebar-drag').dblclick();
      const expected = ['minimize', 'toggle_maximize', 'close', 'start_dragging', 'start_dragging', 'toggle_maximize'];
      let ops = [];
      for (let i = 0; i < 50; i += 1) {
        ops = (await windowOps(devhost)).slice(before);
        if (ops.length >= expected.length) break;
        await page.waitForTimeout(100);
      }
      assert.deepEqual(ops, expected);
      const viaBridge = await call(page, 'plugin:devhost|window_ops', {});
      assert.deepEqual(viaBridge.ok.slice(before), expected);
    },
  },
  {
    name: "the page arrives with the window's content-security policy and keeps to it",
    async run({ page, devhost }) {
      const index = await httpRequest(devhost.port, '/?token=x');
      assert.equal(index.status, 200);
      const policy = index.headers['content-security-policy'];
      assert.ok(policy, 'the page is served with a content-security policy');
      assert.deepEqual(policyDirectives(policy), {
        'default-src': ["'self'"],
        'script-src': ["'self'", ...folderScriptHashes(testDistDir)],
        'style-src': ["'self'", "'unsafe-inline'"],
        'img-src': ["'self'", 'data:'],
        'font-src': ["'self'", 'data:'],
        // This devhost runs with the built-in cloud server.
        'connect-src': ["'self'", 'ipc:', 'http://ipc.localhost', 'wss://cloud.kelvo.app'],
      });
      assert.equal(index.headers['x-content-type-options'], 'nosniff');
      const script = index.body.match(/src="\.?(\/assets\/[^"]+\.js)"/);
      assert.ok(script, 'the page names its script');
      const js = await httpRequest(devhost.port, script[1]);
      assert.equal(js.headers['content-security-policy'], undefined, 'only pages carry the policy');
      assert.equal(js.headers['x-content-type-options'], 'nosniff');

      // The app runs whole under it, and what it forbids the page's own
      // scripts the browser refuses. (Code the driver evaluates may eval, so
      // the string goes to a timer, which runs as the page.)
      await openApp(page, devhost);
      await page.locator('[data-testid="status-line"][data-state="ok"]').waitFor({ timeout: 15_000 });
      const refused = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const blocked = [];
            const done = () =>
              resolve({ blocked: blocked.sort(), ran: window.__inlineRan === true || window.__evalRan === true });
            const timer = setTimeout(done, 10_000);
            document.addEventListener('securitypolicyviolation', (event) => {
              blocked.push(event.blockedURI);
              if (blocked.length === 2) {
                clearTimeout(timer);
                done();
              }
            });
            const inline = document.createElement('script');
            inline.textContent = 'window.__inlineRan = true;';
            document.body.append(inline);
            setTimeout('window.__evalRan = true;', 0);
          }),
      );
      assert.deepEqual(refused, { blocked: ['eval', 'inline'], ran: false });
    },
  },
  {
    name: 'files are served from the front-end folder only',
    async run({ page, devhost }) {
      const index = await httpRequest(devhost.port, '/');
      assert.equal(index.status, 200);
      assert.match(index.headers['content-type'], /^text\/html/);
      const script = index.body.match(/src="\.?(\/assets\/[^"]+\.js)"/);
      assert.ok(script, 'the page names its script');
      const js = await httpRequest(devhost.port, script[1]);
      assert.equal(js.status, 200);
      assert.match(js.headers['content-type'], /^text\/javascript/);
      for (const path of [
        '/../index.html',
        '/assets/../../README.md',
        '/%2e%2e/%2e%2e/README.md',
        '/assets/%2E%2E/../dev',
        '/missing.html',
        '/etc/passwd',
        '//etc/passwd',
      ]) {
        assert.equal((await httpRequest(devhost.port, path)).status, 404, path);
      }
      await openApp(page, devhost);
    },
  },
];
