import { describe, expect, it } from 'vitest';
import { encodeLinkKey } from './frames';
import { parseInvitation } from './invitation';

const room = 'AbCdEfGhIjKlMnOpQr_-09';
const keyBytes = Uint8Array.from({ length: 32 }, (_, i) => i);
const key = encodeLinkKey(keyBytes);

describe('parseInvitation', () => {
  it.each([
    `kelvo://join/${room}#${key}`,
    `kelvo://join/${room}/#${key}`,
    `https://cloud.example/s/${room}#${key}`,
    `  http://127.0.0.1:8080/s/${room}/#${key}\n`,
  ])('reads %s', (link) => {
    expect(parseInvitation(link)).toEqual({ room, key: keyBytes });
  });

  it.each([
    ['a 21-character room', `kelvo://join/${room.slice(1)}#${key}`],
    ['no #', `kelvo://join/${room}${key}`],
    ['a 42-character key', `kelvo://join/${room}#${key.slice(1)}`],
    ['a path before /s/', `https://cloud.example/x/s/${room}#${key}`],
    ['text after the key', `https://cloud.example/s/${room}#${key}/x`],
    ['an upper-case scheme start', `Kelvo://join/${room}#${key}`],
    ['a room with +', `kelvo://join/${room.slice(1)}+#${key}`],
    ['empty', ''],
  ])('refuses %s', (_why, link) => {
    expect(parseInvitation(link)).toBeNull();
  });
});
