// Drives the native bridge the way the front-end does and reports what happened
// through the probe's own command.
const received = [];
window.__KELVO__ = {
  receive(envelope) {
    received.push(envelope);
    // A failing handler must not cost the messages delivered after it.
    if (envelope.channel === 7 && envelope.message?.seq === 5) throw new Error('failing on purpose');
  },
};

// Stream bytes read in whole messages, and what waits for the stream to
// reach a length (an answer that belongs after what was sent before it).
let streamRead = 0;
let streamOpenNow = false;
let streamWaits = [];
function streamReached() {
  const due = streamWaits.filter((w) => !streamOpenNow || w.after <= streamRead);
  streamWaits = streamWaits.filter((w) => streamOpenNow && w.after > streamRead);
  for (const w of due) w.done();
}

function take(envelope) {
  try {
    window.__KELVO__.receive(envelope);
  } catch (e) {
    console.error(e);
  }
}

// The shell's delivery stream: a kind byte, the length (four bytes, high
// first), the message; 't' a JSON envelope, 'b' a JSON header line and bytes.
async function readStream(body) {
  const reader = body.getReader();
  let held = new Uint8Array(0);
  const text = new TextDecoder();
  streamOpenNow = true;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) {
      streamOpenNow = false;
      streamReached();
      return;
    }
    const joined = new Uint8Array(held.length + value.length);
    joined.set(held);
    joined.set(value, held.length);
    let at = 0;
    while (joined.length - at >= 5) {
      const length = ((joined[at + 1] << 24) | (joined[at + 2] << 16) | (joined[at + 3] << 8) | joined[at + 4]) >>> 0;
      if (joined.length - at - 5 < length) break;
      const message = joined.subarray(at + 5, at + 5 + length);
      if (joined[at] === 0x74) {
        take(JSON.parse(text.decode(message)));
      } else {
        const newline = message.indexOf(10);
        take({ ...JSON.parse(text.decode(message.subarray(0, newline))), data: message.slice(newline + 1) });
      }
      at += 5 + length;
      streamRead += 5 + length;
    }
    held = joined.slice(at);
    streamReached();
  }
}

// Open before any call, as the front-end's transport does.
const streamOpen = fetch('/__kelvo/stream', { cache: 'no-store' }).then((response) => {
  readStream(response.body).catch((e) => console.error(e));
});

let nextId = 1;
async function call(cmd, args) {
  await streamOpen;
  const text = await window.webkit.messageHandlers.kelvo.postMessage(
    JSON.stringify({ type: 'invoke', id: nextId++, cmd, args: args ?? {} }));
  const answer = JSON.parse(text);
  if (streamOpenNow && typeof answer.after === 'number' && answer.after > streamRead) {
    await new Promise((done) => streamWaits.push({ after: answer.after, done }));
  }
  delete answer.after;
  return answer;
}

async function until(test, what, tries = 400) {
  for (let i = 0; i < tries; i++) {
    if (await test()) return true;
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('gave up waiting for ' + (typeof what === 'function' ? what() : what));
}

// A connection the policy let through would hang on the test's silent port.
function within(promise, fallback) {
  return Promise.race([promise, new Promise((r) => setTimeout(() => r(fallback), 3000))]);
}

// Opens a session as the plan says (host key accepted), starts its transfer
// and closes the window once bytes move, while the transfer still runs.
async function transferThenClose(plan) {
  const answer = (reply, what) => {
    if (reply.type !== 'resolve') throw new Error(`${what}: ${JSON.stringify(reply)}`);
    return reply.value;
  };
  const host = answer(await call('host_save', {
    input: {
      label: 'probe', address: '127.0.0.1', port: plan.port, tags: [],
      auth: { kind: 'inline', username: plan.user, password: { action: 'set', value: plan.password } },
    },
  }), 'host_save');
  const onChannel = (id) => received.filter((e) => e.type === 'channel' && e.channel === id).map((e) => e.message);
  const events = () => onChannel(20).map((m) => (typeof m === 'string' ? JSON.parse(m) : m));
  const session = answer(await call('session_open', {
    hostId: host.id, cols: 80, rows: 24, runStartup: false, events: '__CHANNEL__:20', output: '__CHANNEL__:21',
  }), 'session_open');
  let answered = 0;
  await until(() => {
    for (const e of events().slice(answered)) {
      answered += 1;
      if (e.type === 'prompt' && e.prompt.kind === 'host_key') {
        call('session_reply', { id: session, promptId: e.id, reply: { kind: 'accept' } });
      }
    }
    return events().some((e) => e.type === 'connected' || e.type === 'closed');
  }, () => 'the session to connect: ' + JSON.stringify(events()), 2400);
  if (!events().some((e) => e.type === 'connected')) throw new Error('no connection: ' + JSON.stringify(events()));

  const upload = plan.direction === 'upload';
  const args = upload
    ? { id: session, local: plan.source, remoteDir: plan.destination }
    : { id: session, remote: plan.source, localDir: plan.destination };
  let ended = null;
  call(upload ? 'sftp_upload' : 'sftp_download', {
    ...args, overwrite: false, transfer: 1, progress: '__CHANNEL__:22', archive: false,
  }).then((reply) => { ended = reply; });
  await until(() => ended !== null || onChannel(22).some((m) => (typeof m === 'string' ? JSON.parse(m) : m).done > 0),
    () => 'the transfer to move bytes: ' + JSON.stringify(ended), 2400);
  if (ended !== null) throw new Error('the transfer ended before the window closed: ' + JSON.stringify(ended));
  await call('probe_report', { transfer: 'moving' });
  await call('plugin:window|close');
}

// Sends the page to each address the view must refuse. After each, the probe
// reports from a call made once the view had decided; a page that was
// replaced makes no more calls. A javascript: address never reaches the
// view's decision: the policy refuses it here, which the page sees.
async function refuseNavigations(uris) {
  const generation = Math.random().toString(36).slice(2);
  const alive = async () => (await call('probe_alive', { generation, href: location.href })).value;
  for (const uri of uris) {
    if (uri.startsWith('javascript:')) {
      const refused = new Promise((done) => document.addEventListener('securitypolicyviolation', done, { once: true }));
      location.href = uri;
      await refused;
      await call('probe_report', { navigated: uri, generation, href: location.href, ran: window.__navigated === true });
      continue;
    }
    location.href = uri;
    await until(async () => (await alive()).includes(uri), () => 'the view to decide on ' + uri, 2400);
  }
  await call('probe_report', { navigations: 'done', generation });
  // Then it goes on telling that it runs, for what the test drops on the window.
  for (;;) {
    await alive();
    await new Promise((r) => setTimeout(r, 25));
  }
}

// The probe's live heap around floods of output and of large channel
// messages: what was handed to the page must not stay behind in the probe.
// Channel 9's messages are only counted, so the page keeps none of them.
async function heapRound() {
  let arrived = 0;
  window.__KELVO__.receive = (envelope) => {
    if (envelope.channel === 9) arrived += 1;
  };
  const flood = async (cmd, count) => {
    const before = arrived;
    await call(cmd, { channel: '__CHANNEL__:9', count });
    await until(() => arrived - before >= count, () => `${cmd}: ${arrived - before} of ${count}`, 2400);
  };
  const heap = async () => (await call('probe_heap')).value;
  // A first round warms what is kept for good (the web view's own buffers).
  await flood('probe_flood', 16);
  await flood('probe_flood_text', 8);
  const start = await heap();
  await flood('probe_flood', 256);
  await flood('probe_flood_text', 64);
  const streamed = await heap();
  await call('probe_stream_end');
  await flood('probe_flood_text', 64);
  const called = await heap();
  await call('probe_report', { heap: { start, streamed, called } });
}

// Drops a large heap of small objects (as a closed tab's scroll-back is),
// closes a terminal, and reports whether the dropped heap was collected
// within the bound: an idle page's own collector would not start.
async function collectRound() {
  const fill = () => {
    const lines = [];
    for (let i = 0; i < 600_000; i += 1) lines.push({ data: new Uint32Array(80), row: i });
    return new WeakRef({ lines });
  };
  const dropped = fill();
  const begun = Date.now();
  // No such session: the close is refused, and the window still hears it.
  await call('session_close', { id: 4294967295 });
  while (dropped.deref() !== undefined && Date.now() - begun < 45_000) {
    await new Promise((r) => setTimeout(r, 250));
  }
  await call('probe_report', { collected: dropped.deref() === undefined, ms: Date.now() - begun });
}

async function main() {
  if ((await call('probe_heap_mode')).value === true) return heapRound();
  if ((await call('probe_collect_mode')).value === true) return collectRound();
  if ((await call('probe_spin_mode')).value === true) {
    await call('probe_report', { spinning: true });
    for (;;);
  }
  const targets = (await call('probe_navigate')).value;
  if (targets) return refuseNavigations(targets);
  const plan = (await call('probe_transfer')).value;
  if (plan) return transferThenClose(plan);
  // Only right clicks to report: no window drag or other calls in their way.
  // The page's session storage says whether it ran in this window before.
  if ((await call('probe_menu')).value === true) {
    const loads = Number(sessionStorage.getItem('probe-loads') ?? '0') + 1;
    sessionStorage.setItem('probe-loads', String(loads));
    return call('probe_report', { menu: 'ready', loads });
  }
  const report = { origin: location.origin, inner: [window.innerWidth, window.innerHeight] };

  // A script added at run time is inline: the policy must refuse it.
  const inline = document.createElement('script');
  inline.textContent = 'window.__inlineRan = true;';
  document.head.appendChild(inline);
  report.inlineRan = window.__inlineRan === true;
  // Inline styles are allowed.
  const box = document.createElement('div');
  box.setAttribute('style', 'width: 37px');
  document.body.appendChild(box);
  report.inlineStyle = getComputedStyle(box).width;

  // Connections the policy does not allow: plain or foreign WebSockets (to a
  // loopback port where the test listens and counts connections), fetches and
  // remote images. data: images load.
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.blockedURI));
  const port = (await call('probe_port')).value;
  const sockets = [`ws://127.0.0.1:${port}/plain`, `wss://127.0.0.1:${port}/foreign`].map(
    (url) => new Promise((done) => {
      try {
        const ws = new WebSocket(url);
        ws.onerror = () => done('error');
        ws.onopen = () => done('open');
      } catch (e) {
        done(e.name);
      }
    }));
  report.sockets = await within(Promise.all(sockets), 'no answer');
  const fetched = await within(fetch(`http://127.0.0.1:${port}/fetch`).then(() => 'loaded', () => 'failed'),
    'no answer');
  const remote = new Image();
  remote.src = `http://127.0.0.1:${port}/remote.png`;
  const inlineImage = new Image();
  inlineImage.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
  report.dataImage = await inlineImage.decode().then(() => true, () => false);
  await within(new Promise((r) => { remote.onerror = r; remote.onload = r; }), null);
  report.fetch = fetched;
  report.violations = violations.filter((v) => v.startsWith('http')).map((v) => new URL(v).pathname).sort();

  report.linksTake = await call('links_take');
  report.unknown = await call('no_such_command');
  report.refused = await call('plugin:window|set_title', { title: 'x' });
  report.maximized = await call('plugin:window|is_maximized');
  report.title = await call('plugin:window|title');
  report.listen = await call('plugin:event|listen', { event: 'probe-event' });
  report.drag = await call('plugin:window|start_dragging');

  await call('plugin:event|emit', { event: 'probe-event', payload: { n: 1 } });
  await until(() => received.some((e) => e.type === 'event' && e.event === 'probe-event'), 'the event');
  report.event = received.find((e) => e.type === 'event' && e.event === 'probe-event');

  const count = 3000;
  const answer = await call('probe_channel', { channel: '__CHANNEL__:7', count });
  report.channelAnswer = answer;
  const forChannel = () => received.filter((e) => e.channel === 7);
  await until(() => forChannel().length >= count + 1, 'the channel messages');
  const messages = forChannel();
  report.channelCount = messages.length;
  report.channelInOrder = messages.slice(0, count).every((e, i) => e.type === 'channel' && e.message.seq === i);
  const last = messages[count];
  report.bytes = last.type === 'bytes' && last.data instanceof Uint8Array ? Array.from(last.data) : null;

  // Output queued before an answer does not hold the answer back.
  const pieces = 40;
  await call('probe_flood', { channel: '__CHANNEL__:9', count: pieces });
  report.floodBeforeAnswer = received.filter((e) => e.channel === 9).length;
  await until(() => received.filter((e) => e.channel === 9).length >= pieces, 'the flood of output', 2400);

  document.getElementById('out').textContent = JSON.stringify(report, null, 2);
  const closeNow = await call('probe_report', report);
  // Told to, the page then closes its window through the title bar's command.
  if (closeNow.value === true) await call('plugin:window|close');
}

// Right clicks are reported once the page has handled them, after the web
// view was asked for its own menu (the test waits for this report).
window.addEventListener('contextmenu', (e) => {
  setTimeout(() => call('probe_report', { contextmenu: e.target.id || e.target.tagName }), 0);
});

main().catch((e) => call('probe_report', { failure: String(e) }));
