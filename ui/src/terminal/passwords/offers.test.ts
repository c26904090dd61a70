import { describe, expect, it } from 'vitest';
import type { HostView } from '../../api';
import { hostRecord, identityRecord } from '../../test/records';
import { offerRows, passwordChoices, passwordRefused, promptUser, recordOutcome, stripEscapes } from './offers';

describe('prompt patterns', () => {
  it.each([
    ['[sudo] password for alice: ', '', 'alice'],
    ['Password: ', '$ su -', 'root'],
    ['Password: ', 'me@box:~$ su - postgres', 'postgres'],
    ['New password: ', '$ sudo passwd -e bob', 'bob'],
    ['Password: ', '$ ls', null],
  ])('the account of %j after %j is %s', (line, above, user) => expect(promptUser(line, above)).toBe(user));

  it.each([
    ['Sorry, try again.', true],
    ['su: Authentication failure', true],
    ['passwd: Authentication token manipulation error', true],
    ['Passwords do not match', true],
    ['Permission denied, please try again.', true],
    ['неверный пароль', true],
    ['Welcome to Ubuntu', false],
  ])('%j is a refusal: %s', (text, expected) => expect(passwordRefused.test(text)).toBe(expected));

  it('drops escape sequences from watched output', () => {
    expect(stripEscapes('\x1b[1;31mSorry\x1b[0m\x1b]0;title\x07, try again\x1bM')).toBe('Sorry, try again');
  });
});

const host = (auth: HostView['auth']): HostView => hostRecord({ id: 'h1', label: 'web', address: 'web.example', auth });
const identities = [
  identityRecord({ id: 'i1', label: 'deploy', username: 'deploy', has_password: true }),
  identityRecord({ id: 'i2', username: 'ops', has_password: true }),
];

describe('choices', () => {
  it("offers the host's own inline password and never other identities'", () => {
    const choices = passwordChoices(host({ kind: 'inline', username: 'root', has_password: true, key_id: null }), { identities });
    expect(choices.map((c) => [c.key, c.own])).toEqual([['host:h1', true]]);
  });

  it('offers the password of the identity the host uses, and only that one', () => {
    const choices = passwordChoices(host({ kind: 'identity', identity_id: 'i2' }), { identities });
    expect(choices.map((c) => [c.key, c.label])).toEqual([['identity:i2', 'ops']]);
  });

  it('offers nothing when the host has no stored password', () => {
    expect(
      passwordChoices(host({ kind: 'inline', username: 'root', has_password: false, key_id: null }), { identities }),
    ).toEqual([]);
  });
});

describe('outcomes', () => {
  it('records worked and refused keys per host and account', () => {
    let used = recordOutcome({}, 'h1', 'alice', 'host:h1', false);
    expect(used['h1|alice']).toEqual({ failed: ['host:h1'] });
    used = recordOutcome(used, 'h1', 'alice', 'host:h1', true);
    expect(used['h1|alice']).toEqual({ worked: 'host:h1', failed: [] });
    used = recordOutcome(used, 'h1', null, 'host:h1', false);
    expect(used['h1|']).toEqual({ failed: ['host:h1'] });
  });

  it('marks rows and puts the one that worked first, the add row last', () => {
    const choice = (key: string, username: string, own: boolean) => ({ key, label: key, username, own, fetch: async () => 'x' });
    const rows = offerRows(
      [choice('a', 'x', false), choice('b', 'alice', false), choice('c', 'y', true), choice('d', 'z', false)],
      { user: 'alice', failed: 'a' },
      { worked: 'd', failed: [] },
    );
    expect(rows.map((r) => (r.kind === 'saved' ? `${r.choice.key}:${r.mark}` : r.kind))).toEqual([
      'd:worked',
      'b:null',
      'c:null',
      'a:failed',
      'add',
    ]);
  });
});
