import { describe, expect, it } from 'vitest';
import type { HostView, IdentityView, SessionEvent } from '../api';
import { translate } from '../i18n/translate';
import { hostRecord } from '../test/records';
import { installChoice, InstallRun, rowView, toggleShown, type EventSink, type InstallDeps, type InstallRow } from './install';

const t = (key: string, params?: Record<string, unknown>) => translate('en', key, params);
const inline = (key_id: string | null) => ({ kind: 'inline' as const, username: 'root', has_password: false, key_id });
const host = (id: string, label: string, auth: HostView['auth'] = inline(null), tags: string[] = []) =>
  hostRecord({ id, label, address: `${id}.example`, auth, tags });
const identity = (id: string, key_id: string | null): IdentityView => ({
  id,
  label: '',
  username: 'team',
  has_password: false,
  key_id,
  created_at: 0,
  updated_at: 0,
});

describe('picking hosts', () => {
  const snapshot = {
    hosts: [
      host('h1', 'web', inline('k'), ['prod']),
      host('h2', 'api', inline(null), ['prod']),
      host('h3', 'db', { kind: 'identity', identity_id: 'i1' }),
      host('h4', 'cache', { kind: 'identity', identity_id: 'i2' }, ['prod']),
    ],
    identities: [identity('i1', 'k'), identity('i2', null)],
  };
  const ids = (hosts: HostView[]) => hosts.map((h) => h.id);

  it.each([
    ['', ['h2', 'h4'], ['h3', 'h1']],
    ['prod', ['h2', 'h4'], ['h1']],
    ['PROD we', [], ['h1']],
    ['team@h3', [], ['h3']],
    ['h2.example', ['h2'], []],
    ['nothing', [], []],
  ])('search %j: without the key %j, already using it %j', (search, fresh, using) => {
    const choice = installChoice(snapshot, 'k', search);
    expect(ids(choice.fresh)).toEqual(fresh);
    expect(ids(choice.using)).toEqual(using);
  });

  it('select-all touches only the shown hosts, and unticks them when all are ticked', () => {
    const ticked = new Set(['h9']);
    const once = toggleShown(ticked, ['h1', 'h2']);
    expect([...once].sort()).toEqual(['h1', 'h2', 'h9']);
    expect([...toggleShown(once, ['h1', 'h2'])]).toEqual(['h9']);
    expect([...toggleShown(new Set(['h1']), ['h1', 'h2'])].sort()).toEqual(['h1', 'h2']);
  });
});

describe('row texts', () => {
  const base: InstallRow = {
    host: host('h', 'web'),
    state: 'done',
    stage: null,
    installed: null,
    verified: false,
    assigned: null,
    error: null,
    cancelled: false,
  };
  const refused = { code: 'key_not_accepted', message: 'no', detail: null };
  const withDetail = { code: 'connect', message: 'x', detail: 'connection refused' };
  it.each<[string, Partial<InstallRow>, string, string]>([
    ['waiting', { state: 'waiting' }, 'idle', 'Waiting'],
    ['running, no stage yet', { state: 'running' }, 'idle', 'Connecting…'],
    ['running the check', { state: 'running', stage: 'verifying_key' }, 'idle', 'Signing in with the new key…'],
    ['running, the check connection', { state: 'running', stage: 'handshake' }, 'idle', 'Checking the host key…'],
    ['adding', { state: 'running', stage: 'installing_key' }, 'idle', 'Adding the key…'],
    ['cancelled before writing', { cancelled: true }, 'idle', 'Cancelled'],
    [
      'failed with a detail',
      { error: withDetail },
      'bad',
      `Not installed: ${translate('en', 'error.connect')} — connection refused`,
    ],
    ['written then cancelled', { installed: 'added', cancelled: true }, 'warn', 'Key added. Cancelled'],
    [
      'present then cancelled',
      { installed: 'present', cancelled: true },
      'warn',
      'Key was already installed, nothing written. Cancelled',
    ],
    [
      'the check refused',
      { installed: 'added', error: refused },
      'warn',
      `Installed, but signing in with the key failed. The host was not changed: ${translate('en', 'error.key_not_accepted')}`,
    ],
    ['verified, not assigned', { installed: 'added', verified: true }, 'ok', 'Key added; sign-in with the key confirmed'],
    [
      'verified and assigned',
      { installed: 'added', verified: true, assigned: 'yes' },
      'ok',
      'Key added; sign-in with the key confirmed; the host now uses this key',
    ],
    [
      'verified, through an identity',
      { installed: 'present', verified: true, assigned: 'identity' },
      'ok',
      'Key was already installed, nothing written; sign-in with the key confirmed; the host uses a shared identity and was not changed',
    ],
    [
      'verified, the host update failed',
      { installed: 'added', verified: true, assigned: 'failed' },
      'warn',
      'Key added; sign-in with the key confirmed; the host could not be updated',
    ],
  ])('%s', (_name, change, tone, text) => {
    expect(rowView({ ...base, ...change }, t)).toEqual({ tone, text });
  });
});

// A stand-in for the back end's installation: each host gets a script of events
// that the test releases step by step.
class FakeBackEnd implements InstallDeps {
  started: string[] = [];
  closed: number[] = [];
  assigned: string[] = [];
  sinks = new Map<number, EventSink>();
  failing = new Set<string>();
  identityHosts = new Set<string>();
  #next = 1;
  #waiters: (() => void)[] = [];

  async keyInstall(_keyId: string, hostId: string, events: EventSink) {
    this.started.push(hostId);
    this.#wake();
    if (this.failing.has(hostId)) throw { code: 'not_found', message: 'host', detail: null };
    const id = this.#next++;
    this.sinks.set(id, events);
    return id;
  }
  async sessionClose(id: number) {
    this.closed.push(id);
    this.send(id, { type: 'closed', reason: 'user', exit_status: null, error: null });
  }
  async hostAssignKey(hostId: string) {
    this.assigned.push(hostId);
    return !this.identityHosts.has(hostId);
  }
  channel(): EventSink {
    return { onmessage: null };
  }
  send(id: number, event: SessionEvent) {
    this.sinks.get(id)?.onmessage?.(event);
  }
  // Resolves once `count` installations have been started.
  async started_(count: number) {
    for (let i = 0; i < 1000 && this.started.length < count; i += 1) {
      await new Promise<void>((resolve) => this.#waiters.push(resolve));
    }
    expect(this.started.length).toBeGreaterThanOrEqual(count);
    // Let the command's answer reach the run.
    await Promise.resolve();
    await Promise.resolve();
  }
  #wake() {
    for (const wake of this.#waiters.splice(0)) wake();
  }
}

const success = (backEnd: FakeBackEnd, id: number) => {
  backEnd.send(id, { type: 'stage', stage: 'connecting' });
  backEnd.send(id, { type: 'key_installed', already_present: false });
  backEnd.send(id, { type: 'key_verified' });
  backEnd.send(id, { type: 'closed', reason: 'exited', exit_status: null, error: null });
};

describe('an installation run', () => {
  const hosts = [host('h1', 'web'), host('h2', 'api'), host('h3', 'db')];

  it('installs one host after another, in the given order, and assigns after the check', async () => {
    const backEnd = new FakeBackEnd();
    backEnd.identityHosts.add('h2');
    const run = new InstallRun(
      backEnd,
      'k',
      true,
      hosts,
      () => {},
      () => {},
    );
    const done = run.run();
    await backEnd.started_(1);
    expect(backEnd.started).toEqual(['h1']);
    success(backEnd, 1);
    await backEnd.started_(2);
    expect(backEnd.started).toEqual(['h1', 'h2']);
    success(backEnd, 2);
    await backEnd.started_(3);
    backEnd.send(3, { type: 'key_installed', already_present: true });
    backEnd.send(3, {
      type: 'closed',
      reason: 'failed',
      exit_status: null,
      error: { code: 'key_not_accepted', message: '', detail: null },
    });
    await done;
    expect(backEnd.assigned).toEqual(['h1', 'h2']);
    expect(run.rows.map((r) => rowView(r, t).text)).toEqual([
      'Key added; sign-in with the key confirmed; the host now uses this key',
      'Key added; sign-in with the key confirmed; the host uses a shared identity and was not changed',
      `Installed, but signing in with the key failed. The host was not changed: ${translate('en', 'error.key_not_accepted')}`,
    ]);
  });

  it('stop closes the current installation and never contacts the hosts still waiting', async () => {
    const backEnd = new FakeBackEnd();
    const run = new InstallRun(
      backEnd,
      'k',
      true,
      hosts,
      () => {},
      () => {},
    );
    const done = run.run();
    await backEnd.started_(1);
    backEnd.send(1, { type: 'stage', stage: 'authenticating' });
    run.stop();
    await done;
    expect(backEnd.started).toEqual(['h1']);
    expect(backEnd.closed).toEqual([1]);
    expect(backEnd.assigned).toEqual([]);
    expect(run.rows.map((r) => rowView(r, t).text)).toEqual(['Cancelled', 'Cancelled', 'Cancelled']);
  });

  it('a command that fails at once marks that host and goes on with the next', async () => {
    const backEnd = new FakeBackEnd();
    backEnd.failing.add('h1');
    const run = new InstallRun(
      backEnd,
      'k',
      false,
      hosts.slice(0, 2),
      () => {},
      () => {},
    );
    const done = run.run();
    await backEnd.started_(2);
    success(backEnd, 1);
    await done;
    expect(run.rows.map((r) => rowView(r, t))).toEqual([
      { tone: 'bad', text: `Not installed: ${translate('en', 'error.not_found')}` },
      { tone: 'ok', text: 'Key added; sign-in with the key confirmed' },
    ]);
    expect(backEnd.assigned).toEqual([]);
  });

  it('hands prompts on with the session id, and drops the open one when the installation ends', async () => {
    const backEnd = new FakeBackEnd();
    const prompts: (string | null)[] = [];
    const run = new InstallRun(
      backEnd,
      'k',
      false,
      hosts.slice(0, 1),
      () => {},
      (p) => prompts.push(p ? `${p.session}:${p.event.id}` : null),
    );
    const done = run.run();
    await backEnd.started_(1);
    backEnd.send(1, { type: 'prompt', id: 7, prompt: { kind: 'password', username: 'root', attempt: 1 } as never });
    expect(run.current).toBe(1);
    backEnd.send(1, { type: 'closed', reason: 'failed', exit_status: null, error: { code: 'auth', message: '', detail: null } });
    await done;
    expect(prompts).toEqual(['1:7', null]);
    expect(run.current).toBeNull();
  });
});
