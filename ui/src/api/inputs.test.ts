// tests/golden/inputs/accepted.json holds what the front-end sends as command
// inputs; the back end's reader tests read every sample, and here each one is
// checked against the input types. A key renamed, retyped or made required on
// one side fails one of the two suites.

import { readFileSync } from 'node:fs';
import { fileURLToPath, URL as FileUrl } from 'node:url';
import { describe, expect, it } from 'vitest';
import type {
  AiAsk,
  FileVersion,
  FoundForward,
  FoundHost,
  ForwardTarget,
  GroupInput,
  HostAuthInput,
  HostInput,
  IdentityInput,
  KeyKind,
  PortForwardInput,
  PromptReply,
  SecretInput,
  SnippetInput,
} from './inputs';

// A Check<T> is only accepted where a T is expected (the phantom member keeps
// T invariant), so each shape below must follow its type.
interface Check<T> {
  (value: unknown, at: string): string[];
  readonly phantom?: (t: T) => T;
}

function check<T>(fn: (value: unknown, at: string) => string[]): Check<T> {
  return fn as Check<T>;
}

const str = check<string>((v, at) => (typeof v === 'string' ? [] : [`${at}: not a string`]));
const bool = check<boolean>((v, at) => (typeof v === 'boolean' ? [] : [`${at}: not a boolean`]));
const uint = check<number>((v, at) =>
  typeof v === 'number' && Number.isInteger(v) && v >= 0 ? [] : [`${at}: not an unsigned integer`],
);
const port = check<number>((v, at) =>
  typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 65535 ? [] : [`${at}: not a port`],
);
const uuid = check<string>((v, at) =>
  typeof v === 'string' && /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(v) ? [] : [`${at}: not a UUID`],
);

function oneOf<T extends string>(...values: T[]): Check<T> {
  return check<T>((v, at) => (values.includes(v as T) ? [] : [`${at}: ${JSON.stringify(v)} not one of ${values}`]));
}
function nullable<T>(inner: Check<T>): Check<T | null> {
  return check<T | null>((v, at) => (v === null ? [] : inner(v, at)));
}
function list<T>(inner: Check<T>): Check<T[]> {
  return check<T[]>((v, at) => (Array.isArray(v) ? v.flatMap((item, i) => inner(item, `${at}[${i}]`)) : [`${at}: not an array`]));
}
function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

type RequiredKeys<T> = { [K in keyof T]-?: object extends Pick<T, K> ? never : K }[keyof T];
type Shape<T> = { [K in keyof T]-?: Check<Exclude<T[K], undefined>> };

// Every required key present, no key the type does not name.
function record<T>(shape: Shape<T>, required: RequiredKeys<T>[]): Check<T> {
  return check<T>((v, at) => {
    if (!isObject(v)) return [`${at}: not an object`];
    const shapes = shape as Record<string, Check<unknown>>;
    const faults = Object.keys(v).flatMap((k) => (shapes[k] ? shapes[k](v[k], `${at}.${k}`) : [`${at}.${k}: unknown key`]));
    for (const k of required as string[]) if (!(k in v)) faults.push(`${at}.${k}: missing`);
    return faults;
  });
}

// A tagged union: one shape per tag value (the compiler insists on every one
// and checks each against its variant).
type Variant<T, K extends keyof T, V> = Extract<T, Record<K, V>>;
function tagged<T extends Record<K, string>, K extends string>(
  tag: K,
  variants: { [V in T[K]]: [Shape<Variant<T, K, V>>, RequiredKeys<Variant<T, K, V>>[]] },
): Check<T> {
  return check<T>((v, at) => {
    if (!isObject(v)) return [`${at}: not an object`];
    const variant = (variants as unknown as Record<string, [Shape<unknown>, never[]]>)[v[tag] as string];
    return variant ? record(variant[0], variant[1])(v, at) : [`${at}: unknown ${tag} ${JSON.stringify(v[tag])}`];
  });
}

const nothing = check<null>((v, at) => (v === null ? [] : [`${at}: not null`]));

const secretInput: Check<SecretInput> = tagged<SecretInput, 'action'>('action', {
  keep: [{ action: oneOf('keep'), value: nothing }, ['action']],
  clear: [{ action: oneOf('clear'), value: nothing }, ['action']],
  set: [{ action: oneOf('set'), value: str }, ['action', 'value']],
});

const hostAuthInput: Check<HostAuthInput> = tagged<HostAuthInput, 'kind'>('kind', {
  inline: [{ kind: oneOf('inline'), username: str, password: secretInput, key_id: nullable(uuid) }, ['kind']],
  identity: [{ kind: oneOf('identity'), identity_id: uuid }, ['kind', 'identity_id']],
});

const portForwardInput = record<PortForwardInput>(
  { id: nullable(uuid), label: str, local_port: port, remote_host: str, remote_port: port, auto: bool },
  ['local_port', 'remote_port'],
);

const checks: Record<string, (value: unknown, at: string) => string[]> = {
  HostInput: record<HostInput>(
    {
      id: nullable(uuid),
      label: str,
      address: str,
      port: nullable(port),
      group_id: nullable(uuid),
      tags: list(str),
      auth: hostAuthInput,
      startup_snippet_id: nullable(uuid),
      forwards: nullable(list(portForwardInput)),
      agent_forwarding: nullable(bool),
    },
    ['address', 'auth'],
  ),
  PortForwardInput: portForwardInput,
  GroupInput: record<GroupInput>({ id: nullable(uuid), name: str, parent_id: nullable(uuid) }, ['name']),
  IdentityInput: record<IdentityInput>(
    { id: nullable(uuid), label: str, username: str, password: secretInput, key_id: nullable(uuid) },
    ['username'],
  ),
  SnippetInput: record<SnippetInput>({ id: nullable(uuid), name: str, description: str, script: str, package: str }, [
    'name',
    'script',
  ]),
  ForwardTarget: record<ForwardTarget>({ local_port: port, remote_host: str, remote_port: port }, [
    'local_port',
    'remote_host',
    'remote_port',
  ]),
  FileVersion: record<FileVersion>({ size: uint, modified: nullable(uint) }, ['size']),
  FoundHost: record<FoundHost>(
    {
      label: str,
      address: str,
      port,
      username: str,
      folder: list(str),
      key_file: nullable(str),
      password: nullable(str),
      tags: list(str),
      forwards: list(
        record<FoundForward>({ local_port: port, remote_host: str, remote_port: port }, [
          'local_port',
          'remote_host',
          'remote_port',
        ]),
      ),
    },
    ['label', 'address', 'port', 'username', 'folder'],
  ),
  AiAsk: record<AiAsk>({ line: str, os: str, shell: str, cwd: str, user: str, context: str, locale: str }, ['line']),
  SecretInput: secretInput,
  HostAuthInput: hostAuthInput,
  PromptReply: tagged<PromptReply, 'kind'>('kind', {
    cancel: [{ kind: oneOf('cancel') }, ['kind']],
    accept: [{ kind: oneOf('accept') }, ['kind']],
    text: [{ kind: oneOf('text'), value: str, remember: bool }, ['kind', 'value']],
    answers: [{ kind: oneOf('answers'), values: list(str) }, ['kind', 'values']],
  }),
  KeyKind: oneOf<KeyKind>('ed25519', 'ecdsa_p256', 'ecdsa_p384', 'rsa4096'),
};

const samples = JSON.parse(
  readFileSync(fileURLToPath(new FileUrl('../../../tests/golden/inputs/accepted.json', import.meta.url)), 'utf8'),
) as Record<string, unknown[]>;

describe('command input samples', () => {
  it('name every input type and nothing else', () => {
    expect(Object.keys(samples).sort()).toEqual(Object.keys(checks).sort());
  });

  for (const [name, values] of Object.entries(samples)) {
    it(`${name} samples match the type`, () => {
      expect(values.length).toBeGreaterThan(0);
      values.forEach((value, i) => expect(checks[name](value, `${name}[${i}]`)).toEqual([]));
    });
  }

  it('refuse what the types refuse', () => {
    // A null password is not a SecretInput; a bare action name neither.
    expect(checks.IdentityInput({ username: 'u', password: null }, 'i')).not.toEqual([]);
    expect(checks.SecretInput('keep', 's')).not.toEqual([]);
    expect(checks.HostInput({ address: 'h' }, 'h')).toEqual(['h.auth: missing']);
    expect(checks.PromptReply({ kind: 'Text', value: 'x' }, 'p')).not.toEqual([]);
  });
});
