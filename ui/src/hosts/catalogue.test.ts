import { describe, expect, it } from 'vitest';
import type { Group } from '../api';
import { hostAddress } from '../stores/hosts';
import { hostRecord, identityRecord } from '../test/records';
import {
  acceptsDrop,
  agentKeys,
  allTags,
  breadcrumb,
  filterPort,
  formProblems,
  formValid,
  hostInput,
  portValid,
  recursiveCount,
  sharedHint,
  shownCards,
  startValues,
  type HostFormValues,
} from './catalogue';
import { groupPaths, hostMatches, hostMatchesQuery } from '../stores/host_search';
import { logoFill, logoFor, osLogos } from '../kit/os_logos';

const host = hostRecord;
const group = (id: string, name: string, parent_id: string | null = null): Group => ({
  id,
  name,
  parent_id,
  created_at: 0,
  updated_at: 0,
});

// prod (a, b) > prod/db (c, d, e); staging (f); web tagged hosts in two groups.
const groups = [group('prod', 'Prod'), group('db', 'DB', 'prod'), group('stg', 'Staging')];
const hosts = [
  host({ id: 'a', label: 'web-1', address: '10.0.0.1', group_id: 'prod', tags: ['web'] }),
  host({ id: 'b', label: 'web-2', address: '10.0.0.2', group_id: 'prod', tags: ['web', 'prod'] }),
  host({
    id: 'c',
    label: 'pg-1',
    address: 'db1.internal',
    group_id: 'db',
    os: { id: 'debian', family: null, name: 'Debian 12' },
  }),
  host({ id: 'd', label: 'pg-2', address: 'db2.internal', group_id: 'db', port: 2222 }),
  host({ id: 'e', label: 'pg-3', address: 'db3.internal', group_id: 'db', pinned: true }),
  host({ id: 'f', label: 'stage', address: 'stage.local', group_id: 'stg', tags: ['prod'] }),
  host({ id: 'g', label: '', address: 'loose.example', group_id: null, auth: { kind: 'identity', identity_id: 'i1' } }),
];
const identities = [identityRecord({ id: 'i1', label: 'ops', username: 'deploy' })];
const snapshot = { hosts, groups, identities };

describe('host search', () => {
  it.each([
    ['', ['a', 'b', 'c', 'd', 'e', 'f', 'g']],
    ['prod', ['b', 'f']], // a tag only; the group name is not searched
    ['root@db2', ['d']], // the address line: user, at sign, address
    ['db2.internal:2222', ['d']],
    ['deploy@loose', ['g']], // the identity's user name
    ['debian', ['c']], // the OS name
    ['WEB 2', ['b']], // every word must match, in any case
    ['web nothing', []],
    ['  \t ', ['a', 'b', 'c', 'd', 'e', 'f', 'g']],
  ])('%j finds %j', (query, ids) => {
    expect(hosts.filter((h) => hostMatchesQuery(h, hostAddress(h, snapshot), query)).map((h) => h.id)).toEqual(ids);
  });

  it('shows no group cards while searching, and finds hosts in every group', () => {
    const shown = shownCards(snapshot, null, 'prod', null);
    expect(shown.searching).toBe(true);
    expect(shown.groups).toEqual([]);
    expect(shown.hosts.map((h) => h.id)).toEqual(['stage', 'web-2'].map((l) => hosts.find((h) => h.label === l)!.id));
  });

  it('filters by tag with an empty query, and a tag counts as searching', () => {
    expect(shownCards(snapshot, null, '', 'web').hosts.map((h) => h.id)).toEqual(['a', 'b']);
    expect(shownCards(snapshot, null, 'web-1', 'web').hosts.map((h) => h.id)).toEqual(['a']);
  });

  it('walks a level: its subgroups by name and its hosts pinned first', () => {
    const top = shownCards(snapshot, null, '', null);
    expect(top.groups.map((g) => g.id)).toEqual(['prod', 'stg']);
    expect(top.hosts.map((h) => h.id)).toEqual(['g']);
    expect(shownCards(snapshot, 'db', '', null).hosts.map((h) => h.id)).toEqual(['e', 'c', 'd']);
  });

  it('lists every tag once, sorted', () => {
    expect(allTags(hosts)).toEqual(['prod', 'web']);
  });
});

describe('groups', () => {
  it.each([
    ['prod', 5], // two hosts of its own and three in its subgroup
    ['db', 3],
    ['stg', 1],
  ])('%s counts %d hosts', (id, n) => {
    expect(recursiveCount(id, snapshot)).toBe(n);
  });

  it('survives a cycle of parents', () => {
    const loop = [group('x', 'X', 'y'), group('y', 'Y', 'x')];
    const inLoop = [host({ id: '1', group_id: 'x' }), host({ id: '2', group_id: 'y' })];
    expect(recursiveCount('x', { hosts: inLoop, groups: loop })).toBe(2);
    expect(breadcrumb('x', loop).map((g) => g.id)).toEqual(['y', 'x']);
  });

  it('builds the breadcrumb outermost first and stops at a missing parent', () => {
    expect(breadcrumb('db', groups).map((g) => g.id)).toEqual(['prod', 'db']);
    expect(breadcrumb(null, groups)).toEqual([]);
    expect(breadcrumb('orphan', [group('orphan', 'O', 'gone')]).map((g) => g.id)).toEqual(['orphan']);
  });

  it.each([
    ['host onto its own group', 'prod', { kind: 'host', data: 'a' }, false],
    ['host onto another group', 'db', { kind: 'host', data: 'a' }, true],
    ['loose host onto the top level', null, { kind: 'host', data: 'g' }, false],
    ['host onto the top level', null, { kind: 'host', data: 'a' }, true],
    ['group onto itself', 'prod', { kind: 'group', data: 'prod' }, false],
    ['group onto its parent', 'prod', { kind: 'group', data: 'db' }, false],
    ['subgroup onto the top level', null, { kind: 'group', data: 'db' }, true],
    ['group into another', 'stg', { kind: 'group', data: 'prod' }, true],
    ['a host no longer there', 'db', { kind: 'host', data: 'gone' }, false],
  ] as const)('drop: %s', (_name, target, payload, accepted) => {
    expect(acceptsDrop(target, payload, snapshot)).toBe(accepted);
  });
});

describe('host form', () => {
  const values = (patch: Partial<HostFormValues>): HostFormValues => ({
    ...startValues(undefined, null, []),
    address: 'db.example',
    ...patch,
  });

  it.each([
    ['22a', '22'],
    ['1234567', '12345'],
    [' 80 ', '80'],
    ['-1', '1'],
  ])('the port field keeps %j as %j', (typed, kept) => {
    expect(filterPort(typed)).toBe(kept);
  });

  it.each([
    ['0', false],
    ['1', true],
    ['65535', true],
    ['65536', false],
    ['', false],
    ['22a', false],
  ])('port %j valid: %s', (port, valid) => {
    expect(portValid(port)).toBe(valid);
  });

  it.each([
    ['  db.example  ', false],
    ['db 1', true],
    ['   ', true],
    ['', true],
    ['db\t1', true],
    ['10.0.0.5\u0000.evil', true],
    ['web\u001b[2J', true],
    ['web\u009b1', true],
  ])('address %j is a problem: %s', (address, problem) => {
    expect(formProblems(values({ address })).address).toBe(problem);
  });

  it.each([
    ['root', 'inline', false],
    ['root\u0000x', 'inline', true],
    ['ro\u007fot', 'inline', true],
    ['root\u0000x', 'identity', false],
  ] as const)('user name %j (%s) is a problem: %s', (username, authKind, problem) => {
    const found = formProblems(values({ username, authKind, identityId: 'i1' }));
    expect(found.username).toBe(problem);
    expect(formValid(found)).toBe(!problem);
  });

  it('needs a chosen identity in identity mode', () => {
    expect(formProblems(values({ authKind: 'identity', identityId: null })).identity).toBe(true);
    expect(formProblems(values({ authKind: 'identity', identityId: 'i1' })).identity).toBe(false);
    expect(formProblems(values({ authKind: 'inline', identityId: null })).identity).toBe(false);
  });

  it('starts from the host, or from the panel group and the first identity', () => {
    const saved = host({
      id: 'x',
      port: 2200,
      group_id: 'db',
      auth: { kind: 'inline', username: 'u', has_password: true, key_id: 'k' },
    });
    expect(startValues(saved, 'prod', identities)).toMatchObject({
      port: '2200',
      groupId: 'db',
      username: 'u',
      password: { action: 'keep' },
      keyId: 'k',
      identityId: 'i1',
    });
    expect(startValues(undefined, 'prod', [])).toMatchObject({
      port: '22',
      groupId: 'prod',
      authKind: 'inline',
      password: { action: 'set', value: '' },
      identityId: null,
    });
  });

  const withPassword = host({ id: 'x', auth: { kind: 'inline', username: 'u', has_password: true, key_id: null } });
  it.each([
    ['an emptied field of a saved password', withPassword, { action: 'set', value: '' }, { action: 'keep' }],
    ['a removed password', withPassword, { action: 'clear' }, { action: 'clear' }],
    ['a typed password', withPassword, { action: 'set', value: 'n' }, { action: 'set', value: 'n' }],
    ['an empty field without a saved one', undefined, { action: 'set', value: '' }, { action: 'set', value: '' }],
  ] as const)('sends %s as is right', (_name, saved, password, sent) => {
    const input = hostInput(values({ username: 'u', password }), saved);
    expect(input.auth).toEqual({ kind: 'inline', username: 'u', password: sent, key_id: null });
  });

  it('builds the input as typed, with the number port and no forwards', () => {
    const input = hostInput(values({ address: ' db.example ', port: '2222', tags: ['a'], groupId: 'g' }), undefined);
    expect(input).toEqual({
      id: null,
      label: '',
      address: ' db.example ',
      port: 2222,
      group_id: 'g',
      tags: ['a'],
      startup_snippet_id: null,
      agent_forwarding: false,
      auth: { kind: 'inline', username: '', password: { action: 'set', value: '' }, key_id: null },
    });
    expect('forwards' in input).toBe(false);
    const viaIdentity = hostInput(values({ authKind: 'identity', identityId: 'i1' }), host({ id: 'h1' }));
    expect(viaIdentity.id).toBe('h1');
    expect(viaIdentity.auth).toEqual({ kind: 'identity', identity_id: 'i1' });
  });
});

describe('system logos', () => {
  it.each([
    [{ id: 'ubuntu', family: null, name: 'Ubuntu' }, 'ubuntu'],
    [{ id: 'mydistro', family: 'debian', name: 'Mine' }, 'debian'],
    [{ id: 'rhel', family: 'fedora', name: 'RHEL' }, 'redhat'],
    [{ id: 'sunos', family: null, name: 'Solaris' }, null],
    [{ id: 'macos', family: null, name: 'macOS' }, 'apple'],
    [{ id: 'plan9', family: null, name: 'Plan 9' }, 'linux'],
    [{ id: 'odd', family: 'unmapped', name: 'Odd' }, null],
    [null, null],
  ])('%j draws %s', (os, slug) => {
    expect(logoFor(os)?.slug ?? null).toBe(slug);
  });

  it.each([
    ['EE0000', 'currentColor'], // Red Hat's red: 0.198, just under
    ['E95420', '#E95420'],
    ['000000', 'currentColor'],
    ['FFFFFF', 'currentColor'],
  ])('brand colour %s is drawn as %s', (hex, fill) => {
    expect(logoFill(hex)).toBe(fill);
  });

  it.each(['macos', 'almalinux', 'slackware', 'suse', 'centos'])('the %s logo takes the text colour', (id) => {
    expect(logoFill(osLogos[id]!.hex)).toBe('currentColor');
  });
});

describe('group paths and the shared search', () => {
  const g = (id: string, name: string, parent_id: string | null): Group => ({ id, name, parent_id }) as Group;
  it('paths from the top, sorted; a missing parent ends the path, a cycle once round', () => {
    const groups = [g('w', 'Web', 'p'), g('p', 'Prod', null), g('o', 'Orphan', 'gone'), g('a', 'A', 'b'), g('b', 'B', 'a')];
    expect(groupPaths(groups)).toEqual([
      { id: 'a', path: 'A / B / A' },
      { id: 'b', path: 'B / A / B' },
      { id: 'o', path: 'Orphan' },
      { id: 'p', path: 'Prod' },
      { id: 'w', path: 'Prod / Web' },
    ]);
  });

  it('hostMatches reads the address line from the identity', () => {
    const host = hostRecord({ id: 'h', label: 'db', address: '10.0.0.5', auth: { kind: 'identity', identity_id: 'i' } });
    const identities = [identityRecord({ username: 'deploy' })];
    expect(hostMatches(host, 'deploy@10.0', { identities })).toBe(true);
    expect(hostMatches(host, 'db root', { identities })).toBe(false);
  });
});

describe('shared credentials hint', () => {
  const saved = host({ id: 's', auth: { kind: 'inline', username: 'ops', has_password: true, key_id: 'k1' } });
  const others = ['o1', 'o2', 'o3', 'o4', 'o5'].map((id, i) =>
    host({ id, label: i === 1 ? '' : `web-${i}`, address: `${id}.example` }),
  );
  const ids = [identityRecord({ id: 'i9', username: 'ops', has_password: true, key_id: 'k1' })];
  const snap = { hosts: [saved, ...others], identities: ids };
  const start = startValues(saved, null, []);

  it('names three hosts by title, else address, then counts the rest', () => {
    const hint = sharedHint(start, saved, { hosts: others.map((h) => h.id), identity: null }, snap);
    expect(hint).toEqual({ identity: null, named: ['web-0', 'o2.example', 'web-2'], rest: 2, others: 5 });
    const two = sharedHint(start, saved, { hosts: ['o1', 'o3'], identity: null }, snap);
    expect(two).toMatchObject({ named: ['web-0', 'web-2'], rest: 0, others: 2 });
  });

  it('offers an identity that still exists, and forgets one that was deleted', () => {
    expect(sharedHint(start, saved, { hosts: [], identity: 'i9' }, snap)?.identity?.id).toBe('i9');
    expect(sharedHint(start, saved, { hosts: [], identity: 'gone' }, snap)).toBeNull();
  });

  it.each([
    ['no answer yet', {}, null],
    ['identity mode', { authKind: 'identity' as const }, 'answer'],
    ['another user name', { username: 'root' }, 'answer'],
    ['another key', { keyId: null }, 'answer'],
    ['a typed password', { password: { action: 'set' as const, value: 'x' } }, 'answer'],
    ['a removed password', { password: { action: 'clear' as const } }, 'answer'],
  ])('is hidden with %s', (_name, patch, answer) => {
    const shared = answer === null ? null : { hosts: ['o1'], identity: null };
    expect(sharedHint({ ...start, ...patch }, saved, shared, snap)).toBeNull();
  });

  it('stays with a changed-then-empty password, and never for a new host', () => {
    const shared = { hosts: ['o1'], identity: null };
    expect(sharedHint({ ...start, password: { action: 'set', value: '' } }, saved, shared, snap)).not.toBeNull();
    expect(sharedHint(start, undefined, shared, snap)).toBeNull();
  });
});

describe('agent forwarding keys', () => {
  it('lists a protected key without a saved passphrase as locked, not usable', () => {
    const key = (id: string, encrypted: boolean, has_passphrase: boolean) => ({ id, encrypted, has_passphrase });
    const { usable, locked } = agentKeys([key('plain', false, false), key('saved', true, true), key('asks', true, false)]);
    expect(usable.map((k) => k.id)).toEqual(['plain', 'saved']);
    expect(locked.map((k) => k.id)).toEqual(['asks']);
  });
});
