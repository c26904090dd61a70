import { describe, expect, it } from 'vitest';
import { toAppError } from './error';

describe('toAppError', () => {
  it('returns a back-end ErrorBody as the very same object, detail null included', () => {
    const body = { code: 'not_found', message: 'host not found', detail: null };
    expect(toAppError(body)).toBe(body);
    expect(body).toEqual({ code: 'not_found', message: 'host not found', detail: null });
  });

  const unknown = (text: string) => ({ code: 'unknown', message: text, detail: text });

  it.each<[string, unknown, ReturnType<typeof unknown>]>([
    ['plain text of an unknown command', 'Command x not found', unknown('Command x not found')],
    [
      'plain text of bad arguments',
      'invalid args `pinned` for command `host_pin`: command host_pin missing required key pinned',
      unknown('invalid args `pinned` for command `host_pin`: command host_pin missing required key pinned'),
    ],
    ['a thrown script error', new TypeError('boom'), unknown('TypeError: boom')],
    ['null', null, unknown('null')],
    ['undefined', undefined, unknown('undefined')],
    ['an object with a code but no message', { code: 'io' }, unknown('[object Object]')],
    ['a number', 42, unknown('42')],
    ['an object without a prototype', Object.create(null), unknown('[object Object]')],
  ])('%s becomes code "unknown" with its text', (_, value, expected) => {
    expect(toAppError(value)).toEqual(expected);
  });
});
