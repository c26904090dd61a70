import { describe, expect, it } from 'vitest';
import type { HostView, PortForward } from '../api';
import { translate } from '../i18n/translate';
import { hostRecord } from '../test/records';
import {
  applyPreset,
  canSave,
  editorStart,
  entryMatches,
  isLocalAddress,
  localPortCheck,
  localPortText,
  portOf,
  PRESETS,
  ruleEntries,
  runningTab,
  savedRule,
  savedRuleIn,
  saveWrites,
  stateLine,
  tabForStart,
  takenPorts,
  type EditorValues,
  type TabLike,
} from './forwards_logic';

const t = (key: string, params?: Record<string, unknown>) => translate('en', key, params);
const rule = (id: string, local_port: number, label = '', remote_port = local_port): PortForward => ({
  id,
  label,
  local_port,
  remote_host: 'localhost',
  remote_port,
  auto: false,
});
const host = (id: string, label: string, forwards: PortForward[]) =>
  ({ ...hostRecord({ id, label, address: `${id}.example` }), forwards }) as HostView;

const web = host('web', 'web', [rule('r1', 8080, 'admin'), rule('r2', 5432, 'pg')]);
const db = host('db', 'db', [rule('r3', 5432), rule('r4', 80, '', 8081)]);
const entries = ruleEntries([web, db]);

describe('the rule list', () => {
  it('sorts by local port and keeps the snapshot order for equal ports', () => {
    expect(entries.map((e) => e.rule.id)).toEqual(['r4', 'r2', 'r3', 'r1']);
  });

  it.each([
    ['ADMIN', ['r1']],
    ['5432', ['r2', 'r3']],
    ['localhost:8081', ['r4']],
    ['db.example', ['r4', 'r3']],
    ['  web ', ['r2', 'r1']],
    ['nothing', []],
  ])('search %j', (query, ids) => {
    expect(entries.filter((e) => entryMatches(e, query)).map((e) => e.rule.id)).toEqual(ids);
  });

  it.each([
    ['22', 22],
    [' 65535 ', 65535],
    ['0', null],
    ['65536', null],
    ['22a', null],
    ['', null],
    ['-1', null],
  ])('port text %j → %j', (text, port) => {
    expect(portOf(text)).toBe(port);
  });

  it.each([
    ['localhost', true],
    [' 127.0.0.1 ', true],
    ['::1', true],
    ['LocalHost', true],
    ['10.0.0.5', false],
  ])('%j is local: %s', (text, local) => {
    expect(isLocalAddress(text)).toBe(local);
  });
});

describe('the editor', () => {
  const fresh = editorStart(null, [web]);

  it('a new rule with one host picks it; the local port follows the remote one until typed', () => {
    expect(fresh.hostId).toBe('web');
    expect(editorStart(null, [web, db]).hostId).toBeNull();
    expect(localPortText({ ...fresh, remotePort: '6379' })).toBe('6379');
    expect(localPortText({ ...fresh, remotePort: '6379', localPort: '16379', localEdited: true })).toBe('16379');
    expect(PRESETS).toHaveLength(11);
  });

  it.each([
    ['5432', [], '5432'],
    ['5432', [5432], '5433'],
    ['5432', [5432, 5433, 5434], '5435'],
    ['80', [80], '1025'],
    ['5432', [3306], '5432'],
  ])('remote port %s with %j taken here offers local port %s', (remotePort, inUse, offered) => {
    const taken = takenPorts([], null, inUse);
    const v = { ...fresh, remotePort };
    expect(localPortText(v, taken)).toBe(offered);
    expect(localPortCheck(v, [], null, true, taken).kind).not.toBe('twice');
    expect(savedRule(v, null, taken).local_port).toBe(Number(offered));
    expect(localPortText({ ...v, localPort: remotePort, localEdited: true }, taken)).toBe(remotePort);
  });

  it('offers a port no other rule takes, on any host; the rule itself does not count', () => {
    const entries = ruleEntries([
      { ...web, forwards: [rule('a', 5432)] },
      { ...db, forwards: [rule('b', 5433)] },
    ]);
    const v = { ...fresh, remotePort: '5432' };
    expect(localPortText(v, takenPorts(entries, null, []))).toBe('5434');
    expect(localPortText(v, takenPorts(entries, 'a', []))).toBe('5432');
  });

  it('presets: a blank or preset label takes the name; a typed local port and a custom label stay', () => {
    const pg = applyPreset(fresh, PRESETS[0]!);
    expect([pg.label, pg.remotePort, localPortText(pg)]).toEqual(['PostgreSQL', '5432', '5432']);
    const my = applyPreset(pg, PRESETS[1]!);
    expect([my.label, my.remotePort, localPortText(my)]).toEqual(['MySQL', '3306', '3306']);
    const typed = applyPreset({ ...fresh, localPort: '15432', localEdited: true }, PRESETS[0]!);
    expect([typed.remotePort, localPortText(typed)]).toEqual(['5432', '15432']);
    expect(applyPreset({ ...fresh, label: 'Billing DB' }, PRESETS[2]!).label).toBe('Billing DB');
  });

  const values = (hostId: string, port: string): EditorValues => ({ ...fresh, hostId, remotePort: port });
  it.each<[string, EditorValues, string | null, boolean, string, boolean]>([
    ['the same port on the same host blocks', values('web', '5432'), null, false, 'twice', false],
    ['the same port on another host is allowed', values('web', '80'), null, false, 'other', true],
    ['the rule itself does not count', values('web', '5432'), 'r2', false, 'other', true],
    ['below 1024 on Linux', values('web', '443'), null, true, 'privileged', true],
    ['below 1024 elsewhere', values('web', '443'), null, false, 'hint', true],
    ['an invalid port cannot be saved', values('web', '0'), null, false, 'hint', false],
  ])('%s', (_name, v, ruleId, linux, kind, saves) => {
    const check = localPortCheck(v, entries, ruleId, linux);
    expect(check.kind).toBe(kind);
    expect(canSave(v, check, false)).toBe(saves);
  });

  it('names the other host’s rule by its label, else its host', () => {
    expect(localPortCheck(values('web', '80'), entries, null, false)).toEqual({ kind: 'other', port: 80, name: 'db' });
    expect(localPortCheck(values('db', '8080'), entries, null, false)).toEqual({ kind: 'other', port: 8080, name: 'admin' });
  });

  it('sends a blank remote host as localhost and a trimmed label', () => {
    expect(savedRule({ ...values('web', '6379'), remoteHost: '  ', label: ' cache ' }, null)).toEqual({
      id: null,
      label: 'cache',
      local_port: 6379,
      remote_host: 'localhost',
      remote_port: 6379,
      auto: false,
    });
  });
});

describe('the writes of a save', () => {
  const sent = { id: 'r2', label: 'pg', local_port: 15432, remote_host: 'localhost', remote_port: 5432, auto: true };
  it('an edit on the same host replaces the rule in its place', () => {
    const writes = saveWrites({ host: web, rule: web.forwards![1] as PortForward }, web, sent);
    expect(writes.map((w) => [w.hostId, w.forwards.map((r) => r.id)])).toEqual([['web', ['r1', 'r2']]]);
    expect(writes[0]!.forwards[1]).toEqual(sent);
  });

  it('a new rule is appended', () => {
    const writes = saveWrites(null, db, { ...sent, id: null });
    expect(writes.map((w) => [w.hostId, w.forwards.map((r) => r.id)])).toEqual([['db', ['r3', 'r4', null]]]);
  });

  // Writing the old host first lost the rule whenever the second write failed.
  it('a move writes the chosen host first, with the id, and only then the old host without it', () => {
    const writes = saveWrites({ host: web, rule: web.forwards![1] as PortForward }, db, sent);
    expect(writes.map((w) => [w.hostId, w.forwards.map((r) => r.id)])).toEqual([
      ['db', ['r3', 'r4', 'r2']],
      ['web', ['r1']],
    ]);
  });

  it('finds the saved rule by id, or the one the host lacked before', () => {
    const after = host('db', 'db', [...(db.forwards as PortForward[]), rule('r9', 6000)]);
    expect(savedRuleIn(after, db, null)?.id).toBe('r9');
    expect(savedRuleIn(after, db, 'r3')?.id).toBe('r3');
  });
});

describe('tabs and state lines', () => {
  const tab = (id: string, hostId: string, status: TabLike['status'], extra: Partial<TabLike> = {}): TabLike => ({
    id,
    hostId,
    status,
    ...extra,
  });
  const entry = entries.find((e) => e.rule.id === 'r3')!;

  it('starts in a connected tab, else a connecting one, never a run group’s', () => {
    const tabs = [tab('a', 'db', 'connecting'), tab('g', 'db', 'connected', { group: { id: 'x' } }), tab('b', 'db', 'connected')];
    expect(tabForStart('db', tabs)?.id).toBe('b');
    expect(tabForStart('db', tabs.slice(0, 2))?.id).toBe('a');
    expect(tabForStart('web', tabs)).toBeNull();
  });

  it('the running tab is the first of the host that wants the rule', () => {
    const tabs = [tab('a', 'db', 'connected'), tab('b', 'db', 'connected')];
    expect(runningTab(entry, tabs, { b: { wanted: ['r3'], open: {} } })?.id).toBe('b');
    expect(runningTab(entry, tabs, { a: { wanted: ['r4'], open: {} } })).toBeNull();
  });

  const open = (extra: object) => ({ state: 'open' as const, status: null, error: null, spec: '', ...extra });
  it.each<[string, TabLike, object | undefined, string, string, boolean]>([
    ['asks', tab('a', 'db', 'connecting', { prompt: { id: 1 } }), undefined, 'warn', 'The tab of db is waiting for you.', true],
    ['connecting', tab('a', 'db', 'connecting'), undefined, 'dim', 'Connecting to db…', false],
    [
      'reconnecting',
      tab('a', 'db', 'closed', { reconnect: { attempt: 1 } }),
      undefined,
      'dim',
      'The connection dropped; reconnecting…',
      false,
    ],
    ['closed', tab('a', 'db', 'closed'), undefined, 'dim', 'The tab is not connected.', true],
    ['no entry yet', tab('a', 'db', 'connected'), undefined, 'dim', 'Opening…', false],
    [
      'port taken',
      tab('a', 'db', 'connected'),
      { state: 'failed', error: { code: 'port_in_use', message: '' } },
      'bad',
      translate('en', 'fwd.port_in_use'),
      false,
    ],
    ['failed without error', tab('a', 'db', 'connected'), { state: 'failed' }, 'bad', 'Could not be opened', false],
    [
      'refused',
      tab('a', 'db', 'connected'),
      { status: { local_port: 5432, open: 0, total: 1, failure: { code: 'refused', detail: '', at: 0 } } },
      'bad',
      'Nothing answers at localhost:5432 on the server',
      false,
    ],
    [
      'carrying',
      tab('a', 'db', 'connected'),
      { status: { local_port: 5432, open: 2, total: 3, failure: null } },
      'ok',
      'Open · 2 connections',
      false,
    ],
    ['open', tab('a', 'db', 'connected'), {}, 'ok', 'Open', false],
  ])('%s', (_name, tabState, live, tone, text, toTab) => {
    expect(stateLine(entry, tabState, live ? (open(live) as never) : undefined, t)).toEqual({ tone, text, toTab });
  });
});
