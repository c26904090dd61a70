import { describe, expect, it } from 'vitest';
import { StreamReader, streamUrl } from './bridge_stream';
import { streamFrame as frame } from '../test/stream_frames';

const text = (s: string) => frame('t', new TextEncoder().encode(s));
const bytes = (...b: number[]) => frame('b', new Uint8Array(b));

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

const shown = (m: string | ArrayBuffer) => (typeof m === 'string' ? m : [...new Uint8Array(m)]);

describe('the bridge stream', () => {
  const whole = concat([
    text('{"type":"resolve","id":1,"value":null}'),
    bytes(0, 1, 2, 250, 255),
    text('привет'),
    bytes(),
    bytes(7),
  ]);
  const expected = ['{"type":"resolve","id":1,"value":null}', [0, 1, 2, 250, 255], 'привет', [], [7]];

  // Pieces cut at every size from one byte (inside heads and inside a
  // character) to the whole stream at once.
  it.each([1, 2, 3, 4, 5, 6, 7, 11, 64, whole.length])('reads messages cut into %i-byte pieces', (size) => {
    const reader = new StreamReader();
    const got: (string | number[])[] = [];
    for (let at = 0; at < whole.length; at += size) got.push(...reader.push(whole.subarray(at, at + size)).map(shown));
    expect(got).toEqual(expected);
  });

  it('gives each binary message a buffer of its own', () => {
    const reader = new StreamReader();
    const [first, second] = reader.push(concat([bytes(1, 2), bytes(3)])) as ArrayBuffer[];
    expect(first.byteLength).toBe(2);
    expect(second.byteLength).toBe(1);
    expect(first).not.toBe(second);
  });

  it('refuses a message of an unknown kind', () => {
    const broken = bytes(1);
    broken[0] = 0x78;
    expect(() => new StreamReader().push(broken)).toThrow(/kind 120/);
  });

  it('finds the stream beside the bridge, with the key in place of the stream request', () => {
    expect(streamUrl('ws://127.0.0.1:4000/bridge?token=a%2Bb&stream=00ff', '00ff')).toBe(
      'http://127.0.0.1:4000/bridge/stream?token=a%2Bb&key=00ff',
    );
  });
});
