import { describe, expect, it } from 'vitest';
import type { HostView, IdentityView } from '../api';
import { translate } from '../i18n/translate';
import { hostRecord } from '../test/records';
import { keyInUseText } from './KeychainPage';
import {
  identityUseCount,
  keyFailureText,
  keySyncChip,
  keySyncPassphraseFact,
  keyUsage,
  keyUseCount,
  knownHostText,
  labelFromFileName,
  publicLine,
  sortKnownHosts,
} from './logic';

const host = (id: string, label: string, auth: HostView['auth']) => hostRecord({ id, label, address: `${id}.example`, auth });
const identity = (id: string, key_id: string | null): IdentityView => ({
  id,
  label: '',
  username: `u-${id}`,
  has_password: false,
  key_id,
  created_at: 0,
  updated_at: 0,
});
const inline = (key_id: string | null) => ({ kind: 'inline' as const, username: 'root', has_password: false, key_id });

describe('key usage', () => {
  // Two hosts hold k1 directly; the identity "idle" holds it but no host uses it;
  // "team" gives k2 to one host.
  const snapshot = {
    hosts: [
      host('b', 'web', inline('k1')),
      host('a', 'api', inline('k1')),
      host('c', 'db', { kind: 'identity', identity_id: 'team' }),
      host('d', 'none', inline(null)),
      host('e', 'lost', { kind: 'identity', identity_id: 'gone' }),
    ],
    identities: [identity('idle', 'k1'), identity('team', 'k2')],
  };

  it('lists the hosts per key by title, and counts more for deletion', () => {
    const usage = keyUsage(snapshot);
    expect(usage.get('k1')!.map((u) => u.host.label)).toEqual(['api', 'web']);
    expect(usage.get('k2')!.map((u) => [u.host.label, u.identity?.id])).toEqual([['db', 'team']]);
    expect(usage.has('k3')).toBe(false);
    expect(keyUseCount('k1', snapshot)).toBe(3);
    expect(keyUseCount('k2', snapshot)).toBe(1);
    expect(keyUseCount('k3', snapshot)).toBe(0);
    expect(identityUseCount('team', snapshot.hosts)).toBe(1);
    expect(identityUseCount('idle', snapshot.hosts)).toBe(0);
  });

  const t = ((key: string, params?: Record<string, string | number>) => translate('en', key, params)) as Parameters<
    typeof keyInUseText
  >[0];
  it.each([
    [['api', 'web'], 3, 'It is still in use: Used by 2 hosts — api, web.'],
    [[], 1, 'It is still in use: Used by 1 host.'],
  ])('in use with %j (count %d) reads %j', (users, count, text) => {
    expect(keyInUseText(t, users, count)).toBe(text);
  });
});

describe('key texts', () => {
  it.each([
    [{ public_key: 'ssh-ed25519 AAAA', label: 'laptop' }, 'ssh-ed25519 AAAA laptop'],
    [{ public_key: 'ssh-ed25519 AAAA', label: '' }, 'ssh-ed25519 AAAA'],
    [{ public_key: 'ssh-ed25519 AAAA', label: ' ' }, 'ssh-ed25519 AAAA'],
  ])('copies %j as %j', (key, line) => {
    expect(publicLine(key)).toBe(line);
  });

  it.each([
    ['id_rsa.PPK', 'id_rsa'],
    ['work.pem', 'work'],
    ['server.Key', 'server'],
    ['id_ed25519', 'id_ed25519'],
    ['id_ed25519.pub', 'id_ed25519.pub'],
    ['C:\\keys\\deploy.ppk', 'deploy'],
    ['/home/u/.ssh/a.b.pem', 'a.b'],
  ])('a file %j gives the name %j', (file, name) => {
    expect(labelFromFileName(file)).toBe(name);
  });
});

describe('known hosts', () => {
  const entry = (host: string, port: number) => ({
    host,
    port,
    algorithm: 'ssh-ed25519',
    public_key: '',
    fingerprint: '',
    added_at: 0,
  });
  it('sorts by host, then port', () => {
    const sorted = sortKnownHosts([entry('b', 22), entry('a', 2222), entry('a', 22), entry('a', 100)]);
    expect(sorted.map(knownHostText)).toEqual(['a', 'a:100', 'a:2222', 'b']);
  });
});

describe('key sync', () => {
  it.each([
    [false, true, 'key.sync.local', 'key.sync.enable.click'],
    [false, false, 'key.sync.local', 'key.sync.enable.click'],
    [true, true, 'key.sync.cloud', 'key.sync.disable.click'],
    [true, false, 'key.sync.waiting', 'key.sync.disable.click'],
  ])('sync %s, signed in %s: the chip reads %s', (sync, signed, text, click) => {
    const chip = keySyncChip({ sync }, signed);
    expect(chip).toEqual({ ok: sync, text, hint: `${text}.hint`, click });
    expect(translate('en', chip.hint)).not.toBe(chip.hint);
  });

  it.each([
    [false, false, 'key.sync.fact.no_passphrase', true],
    [true, true, 'key.sync.fact.passphrase_saved', true],
    [true, false, 'key.sync.fact.passphrase_kept', false],
  ])('encrypted %s, passphrase saved %s: %s', (encrypted, has_passphrase, text, warn) => {
    expect(keySyncPassphraseFact({ encrypted, has_passphrase })).toEqual({ text, warn });
  });
});

describe('key import failures', () => {
  const key = (detail: string | null) => ({ code: 'key', message: `key error: ${detail}`, detail });
  it.each([
    ['en', 'the passphrase is wrong', 'The passphrase is wrong. Try again.'],
    ['en', 'DSA keys are not supported', 'DSA keys are not supported. Use an Ed25519, ECDSA or RSA key.'],
    ['ru', 'keys held on a security key are not supported', 'Ключи на аппаратном ключе безопасности (FIDO) не поддерживаются.'],
    [
      'en',
      'the private key is damaged: the padding is invalid',
      'The key could not be read: the private key is damaged: the padding is invalid',
    ],
  ])('%s: %s', (locale, detail, shown) => {
    expect(keyFailureText(key(detail), (k) => translate(locale, k))).toBe(shown);
  });

  it('keeps the text of other codes', () => {
    expect(keyFailureText({ code: 'invalid', message: 'the private key is empty', detail: null }, (k) => k)).toBe(
      'the private key is empty',
    );
    // A detail of another code that happens to read the same is not taken for a key failure.
    expect(keyFailureText({ code: 'io', message: 'x', detail: 'DSA keys are not supported' }, (k) => k)).toBe(
      'Read or write error: DSA keys are not supported',
    );
  });
});
