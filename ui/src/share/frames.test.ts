import { describe, expect, it } from 'vitest';
import {
  decodeLinkKey,
  encodeLinkKey,
  FrameCounter,
  frameBytes,
  FrameSealer,
  gcmSeal,
  GuestParties,
  importShareKey,
  MIN_FRAME_BYTES,
  newParty,
  openShareFrame,
  PieceJoiner,
  ReplayGuard,
  sealShareFrame,
  sendPieces,
} from './frames';

const hex = (s: string) => Uint8Array.from(s.match(/../g) ?? [], (h) => parseInt(h, 16));
const toHex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');

describe('frames', () => {
  it('AES-GCM test case 16 through WebCrypto', async () => {
    const key = await importShareKey(hex('feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308'));
    const sealed = await gcmSeal(
      key,
      hex('cafebabefacedbaddecaf888'),
      hex('feedfacedeadbeeffeedfacedeadbeefabaddad2'),
      hex(
        'd9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39',
      ),
    );
    expect(toHex(sealed)).toBe(
      '522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662' +
        '76fc6ece0f4e1768cddf8853bb2d551b',
    );
  });

  it('an empty body makes the smallest frame; one byte less is too short', async () => {
    const key = await importShareKey(new Uint8Array(32).fill(7));
    const frame = await sealShareFrame(key, 'host', 2, new Uint8Array(0), 1);
    expect(frame.length).toBe(45);
    expect(MIN_FRAME_BYTES).toBe(45);
    expect(await openShareFrame(key, 'host', frame)).toMatchObject({ type: 2, seq: 1, party: 0n });
    await expect(openShareFrame(key, 'host', frame.subarray(0, 44))).rejects.toThrow('the message is too short');
  });

  it('a sealer reusing its buffer seals frames asked back to back, each with its own body', async () => {
    const key = await importShareKey(new Uint8Array(32).fill(3));
    const sealer = new FrameSealer(key, 'host');
    const enc = (t: string) => new TextEncoder().encode(t);
    // Asked before either is awaited: the second overwrites the first's plaintext.
    const first = sealer.seal(1, 1, 7n, [enc('long first '), enc('body')]);
    const second = sealer.seal(1, 2, 0n, [enc('2nd')]);
    const opened = await Promise.all([first, second].map(async (f) => openShareFrame(key, 'host', frameBytes(await f))));
    expect(opened.map((o) => [o.seq, o.party, new TextDecoder().decode(o.body)])).toEqual([
      [1, 7n, 'long first body'],
      [2, 0n, '2nd'],
    ]);
  });

  it('opens only under the sender label and with the same key', async () => {
    const key = await importShareKey(new Uint8Array(32).fill(1));
    const other = await importShareKey(new Uint8Array(32).fill(2));
    const body = new TextEncoder().encode('ls\r');
    const party = newParty();
    const frame = await sealShareFrame(key, 'guest', 1, body, 5, party);
    const opened = await openShareFrame(key, 'guest', frame);
    expect(opened.type).toBe(1);
    expect(opened.seq).toBe(5);
    expect(opened.party).toBe(party);
    expect(new TextDecoder().decode(opened.body)).toBe('ls\r');
    await expect(openShareFrame(key, 'host', frame)).rejects.toThrow();
    await expect(openShareFrame(other, 'guest', frame)).rejects.toThrow();
    const damaged = frame.slice();
    damaged[20] ^= 1;
    await expect(openShareFrame(key, 'guest', damaged)).rejects.toThrow();
  });

  it('drops frames whose number is not above the last from that sender', () => {
    const guard = new ReplayGuard();
    const counter = new FrameCounter();
    const [a, b] = [counter.next(), counter.next()];
    expect([a, b]).toEqual([1, 2]);
    expect(guard.accept(3n, a)).toBe(true);
    expect(guard.accept(3n, a)).toBe(false);
    expect(guard.accept(4n, a)).toBe(true);
    expect(guard.accept(3n, b)).toBe(true);
    expect(guard.accept(3n, a)).toBe(false);
    expect(guard.accept(3n, 0)).toBe(false);
  });

  it('hears each guest id speak with one party only, and a party under one id only', () => {
    const parties = new GuestParties();
    const [one, two] = [newParty(), newParty()];
    expect(one).not.toBe(two);
    expect(parties.of(1)).toBe(0n);
    expect(parties.accept(1, one)).toBe(true);
    expect(parties.of(1)).toBe(one);
    expect(parties.accept(2, 0n)).toBe(false);
    // Guest 1's frames relabelled as guest 2's, before and after guest 2 spoke.
    expect(parties.accept(2, one)).toBe(false);
    expect(parties.accept(2, two)).toBe(true);
    expect(parties.accept(2, one)).toBe(false);
    expect(parties.accept(1, two)).toBe(false);
    // Guest 1 leaves; its id comes back for someone new, its party for no one.
    parties.leave(1);
    expect(parties.of(1)).toBe(0n);
    expect(parties.accept(1, one)).toBe(false);
    expect(parties.accept(3, one)).toBe(false);
    const three = newParty();
    expect(parties.accept(1, three)).toBe(true);
  });

  it('cuts 40,000 bytes into pieces 1, 1, 0 and joins them back', () => {
    const frame = Uint8Array.from({ length: 40_000 }, (_, i) => i % 251);
    const pieces = sendPieces(frame);
    expect(pieces.map((p) => [p[0], p.length - 1])).toEqual([
      [1, 16_384],
      [1, 16_384],
      [0, 7_232],
    ]);
    const joiner = new PieceJoiner();
    expect(joiner.push(new Uint8Array(0))).toBeNull();
    expect(joiner.push(pieces[0])).toBeNull();
    expect(joiner.push(pieces[1])).toBeNull();
    const joined = joiner.push(pieces[2]);
    // Compared by hand: a deep equality of 40,000 elements is slow on a busy machine.
    expect(joined?.length).toBe(frame.length);
    expect(joined?.every((b, i) => b === frame[i])).toBe(true);
    expect(sendPieces(new Uint8Array(5)).map((p) => p[0])).toEqual([0]);
  });

  it('link keys: 43 characters of the alphabet, 32 bytes', () => {
    const bytes = Uint8Array.from({ length: 32 }, (_, i) => i * 7 + 250);
    const text = encodeLinkKey(bytes);
    expect(text).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(decodeLinkKey(text)).toEqual(bytes);
    for (const bad of [text.slice(0, 42), text + 'A', text.slice(0, 42) + '*', text.slice(0, 21) + ' ' + text.slice(22), '']) {
      expect(() => decodeLinkKey(bad)).toThrow('the link is damaged');
    }
  });
});
