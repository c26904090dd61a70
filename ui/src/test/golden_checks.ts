// Run-time checks of golden JSON against the front-end's record types, shared
// by the payload and view tests. The golden files are written by the back end's
// writer tests, so a key renamed, reordered, added or dropped on either side
// fails one of the two suites.

import { readFileSync } from 'node:fs';
import { fileURLToPath, URL as FileUrl } from 'node:url';
import { resolve } from 'node:path';
import { expect } from 'vitest';

// ---- run-time checks tied to the types: a Check<T> is only accepted where a
// T is expected (the phantom member makes T invariant), and a record's shape
// must name every key of its type.

export interface Check<T> {
  (value: unknown, at: string): string[];
  readonly phantom?: (t: T) => T;
  // Set on checks of keys the writer leaves out when they hold nothing.
  readonly omittable?: true;
}

export function check<T>(fn: (value: unknown, at: string) => string[]): Check<T> {
  return fn as Check<T>;
}

export const str = check<string>((v, at) => (typeof v === 'string' ? [] : [`${at}: not a string`]));
export const bool = check<boolean>((v, at) => (typeof v === 'boolean' ? [] : [`${at}: not a boolean`]));
export const int = check<number>((v, at) => (Number.isInteger(v) ? [] : [`${at}: not an integer`]));
export const num = check<number>((v, at) => (typeof v === 'number' && Number.isFinite(v) ? [] : [`${at}: not a number`]));
export const uuid = check<string>((v, at) =>
  typeof v === 'string' && /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(v)
    ? []
    : [`${at}: ${JSON.stringify(v)} is not a hyphenated lowercase UUID`],
);
export const anything = check<unknown>(() => []);

export function oneOf<T extends string>(...values: T[]): Check<T> {
  return check<T>((v, at) => (values.includes(v as T) ? [] : [`${at}: ${JSON.stringify(v)} not one of ${values}`]));
}

export function nullable<T>(inner: Check<T>): Check<T | null> {
  return check<T | null>((v, at) => (v === null ? [] : inner(v, at)));
}

export function list<T>(inner: Check<T>): Check<T[]> {
  return check<T[]>((v, at) => (Array.isArray(v) ? v.flatMap((item, i) => inner(item, `${at}[${i}]`)) : [`${at}: not an array`]));
}

// A key that is either left out or holds a non-empty list.
export function omittedWhenEmpty<T>(inner: Check<T[]>): Check<T[] | undefined> {
  const c = check<T[] | undefined>((v, at) =>
    Array.isArray(v) && v.length === 0 ? [`${at}: an empty list is written, not left out`] : inner(v, at),
  );
  return Object.assign(c, { omittable: true as const });
}

// A key that the writer leaves out when it holds nothing.
export function omitted<T>(inner: Check<T>): Check<T | undefined> {
  return Object.assign(
    check<T | undefined>((v, at) => inner(v, at)),
    { omittable: true as const },
  );
}

export type Shape<T> = { [K in keyof T]-?: Check<T[K]> };

export function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

// Exactly the shape's keys, in the shape's order; an omittable key may be
// missing.
export function record<T>(shape: Shape<T>): Check<T> {
  const checks = shape as Record<string, Check<unknown>>;
  return check<T>((v, at) => {
    if (!isObject(v)) return [`${at}: not an object`];
    const keys = Object.keys(checks).filter((k) => k in v || !checks[k].omittable);
    const found = Object.keys(v);
    if (found.join() !== keys.join()) return [`${at}: keys ${found.join()} instead of ${keys.join()}`];
    return keys.flatMap((k) => checks[k](v[k], `${at}.${k}`));
  });
}

// An internally tagged union: the tag key first, one shape per tag value (the
// compiler insists on every variant).
export function tagged<T extends Record<K, string>, K extends string>(
  tag: K,
  variants: { [V in T[K]]: Shape<Extract<T, Record<K, V>>> },
): Check<T> {
  return check<T>((v, at) => {
    if (!isObject(v)) return [`${at}: not an object`];
    const name = v[tag];
    const shape = (variants as Record<string, Shape<unknown>>)[name as string];
    if (!shape) return [`${at}: unknown ${tag} ${JSON.stringify(name)}`];
    if (Object.keys(v)[0] !== tag) return [`${at}: ${tag} is not the first key`];
    return record(shape)(v, at);
  });
}

export function dictionary<T>(inner: Check<T>): Check<{ [key: string]: T }> {
  return check<{ [key: string]: T }>((v, at) =>
    isObject(v) ? Object.entries(v).flatMap(([k, item]) => inner(item, `${at}[${k}]`)) : [`${at}: not an object`],
  );
}

// ---- the golden files

// The page environment replaces URL; node's own one resolves the file.
export const goldenDir = fileURLToPath(new FileUrl('../../../tests/golden/payloads/', import.meta.url));

export function golden(file: string): { text: string; cases: Record<string, unknown> } {
  const text = readFileSync(resolve(goldenDir, file), 'utf8');
  return { text, cases: JSON.parse(text) as Record<string, unknown> };
}

// The raw number text that follows the first `"key":` of a case's line, for
// integers that JSON.parse cannot hold exactly.
export function rawNumber(text: string, name: string, key: string): string | undefined {
  const line = text.split('\n').find((l) => l.startsWith(`"${name}":`));
  return line?.match(new RegExp(`"${key}":(-?[0-9][0-9.eE+-]*)`))?.[1];
}

// Which check each case of a file must pass; a case with no rule fails.
export type Rules = [prefix: string, check: Check<unknown>][];

export function checkFile(file: string, rules: Rules) {
  const { cases } = golden(file);
  const names = Object.keys(cases);
  expect(names.length).toBeGreaterThan(0);
  for (const name of names) {
    const rule = rules.find(([prefix]) => name.startsWith(prefix));
    expect(rule, `no rule for case ${name}`).toBeDefined();
    expect(rule![1](cases[name], name)).toEqual([]);
  }
}

export const as = <T>(c: Check<T>) => c as Check<unknown>;
