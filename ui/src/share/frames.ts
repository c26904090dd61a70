// The frames a shared terminal's host and guests exchange: AES-256-GCM under
// the link key, bound to the sending side, numbered so that a relay cannot
// replay them, marked with the guest they come from or go to so that a relay
// cannot hand one guest's frame on as another's, and cut into pieces for the
// data channel.

export type Side = 'host' | 'guest';

// Additional data naming the protocol, the version of the frame's layout and
// the sending side: a frame never opens under the other side's label, so
// echoes are refused, nor under another version's, so a build that lays its
// frames out otherwise is never misread.
const LABELS: Record<Side, Uint8Array> = {
  host: new TextEncoder().encode('kelvo-share-v2-host'),
  guest: new TextEncoder().encode('kelvo-share-v2-guest'),
};
// The labels of the layout before this one (type byte, number, body: no party).
const EARLIER_LABELS: Record<Side, Uint8Array> = {
  host: new TextEncoder().encode('kelvo-share-v1-host'),
  guest: new TextEncoder().encode('kelvo-share-v1-guest'),
};

export const FRAME_TERMINAL = 1;
export const FRAME_MESSAGE = 2;

const IV_BYTES = 12;
const TAG_BYTES = 16;
const SEQ_BYTES = 8;
const PARTY_BYTES = 8;
// IV, type byte, sequence number, party and tag: the frame of an empty body.
export const MIN_FRAME_BYTES = IV_BYTES + 1 + SEQ_BYTES + PARTY_BYTES + TAG_BYTES;

// A guest's party: 64 random bits it draws for its session and seals into
// every frame it sends; the host seals it into every frame meant for that
// guest alone. The relay's guest ids say nothing a relay could not change.
// 0 is no guest: a host frame for every guest it is sent to.
export const EVERY_GUEST = 0n;

export function newParty(): bigint {
  const bytes = new DataView(new ArrayBuffer(PARTY_BYTES));
  let party = EVERY_GUEST;
  while (party === EVERY_GUEST) {
    crypto.getRandomValues(new Uint8Array(bytes.buffer));
    party = bytes.getBigUint64(0);
  }
  return party;
}

export const PIECE_BYTES = 16_384;

const LINK_KEY_BYTES = 32;

export function encodeLinkKey(bytes: Uint8Array): string {
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function decodeLinkKey(text: string): Uint8Array {
  const standard = text.replace(/-/g, '+').replace(/_/g, '/');
  // atob skips blanks and takes missing padding; only the alphabet may pass.
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(standard)) throw new Error('the link is damaged');
  let raw: string;
  try {
    raw = atob(standard);
  } catch {
    throw new Error('the link is damaged');
  }
  if (raw.length !== LINK_KEY_BYTES) throw new Error('the link is damaged');
  return Uint8Array.from(raw, (c) => c.charCodeAt(0));
}

export function newLinkKey(): Uint8Array {
  return crypto.getRandomValues(new Uint8Array(LINK_KEY_BYTES));
}

export function importShareKey(bytes: Uint8Array): Promise<CryptoKey> {
  return crypto.subtle.importKey('raw', bytes as BufferSource, { name: 'AES-GCM' }, false, ['encrypt', 'decrypt']);
}

// AES-GCM with a given IV: ciphertext then the 16-byte tag.
export async function gcmSeal(key: CryptoKey, iv: Uint8Array, ad: Uint8Array, plain: Uint8Array): Promise<Uint8Array> {
  const sealed = await crypto.subtle.encrypt(
    { name: 'AES-GCM', iv: iv as BufferSource, additionalData: ad as BufferSource, tagLength: TAG_BYTES * 8 },
    key,
    plain as BufferSource,
  );
  return new Uint8Array(sealed);
}

const PLAIN_HEAD = 1 + SEQ_BYTES + PARTY_BYTES;

// A frame's plaintext: type byte, number, party, then the body's pieces
// joined, laid out from the start of `into` when it is large enough, else in
// a fresh buffer.
function layOut(into: Uint8Array | null, type: number, seq: number, party: bigint, body: readonly Uint8Array[]): Uint8Array {
  let size = PLAIN_HEAD;
  for (const piece of body) size += piece.length;
  const plain = into !== null && into.length >= size ? into.subarray(0, size) : new Uint8Array(size);
  plain[0] = type;
  const head = new DataView(plain.buffer, plain.byteOffset);
  head.setBigUint64(1, BigInt(seq));
  head.setBigUint64(1 + SEQ_BYTES, party);
  let at = PLAIN_HEAD;
  for (const piece of body) {
    plain.set(piece, at);
    at += piece.length;
  }
  return plain;
}

// A sealed frame in its two parts; the frame on the wire is `iv` then `sealed`.
export interface SealedFrame {
  iv: Uint8Array;
  sealed: Uint8Array;
}

// The browser copies what it is to encrypt when asked, before the first
// await: `plain` may be overwritten as soon as this returns its promise.
function sealPlain(key: CryptoKey, side: Side, plain: Uint8Array): Promise<SealedFrame> {
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  return gcmSeal(key, iv, LABELS[side], plain).then((sealed) => ({ iv, sealed }));
}

// The frame's bytes in one buffer, `at` bytes into it (room left for a prefix).
export function frameBytes(frame: SealedFrame, at = 0): Uint8Array {
  const out = new Uint8Array(at + frame.iv.length + frame.sealed.length);
  out.set(frame.iv, at);
  out.set(frame.sealed, at + frame.iv.length);
  return out;
}

export async function sealShareFrame(
  key: CryptoKey,
  side: Side,
  type: number,
  body: Uint8Array,
  seq: number,
  party: bigint = EVERY_GUEST,
): Promise<Uint8Array> {
  return frameBytes(await sealPlain(key, side, layOut(null, type, seq, party, [body])));
}

// Seals frame after frame through one plaintext buffer kept between them: a
// stream of output takes no fresh buffer per frame to lay its plaintext out.
export class FrameSealer {
  private plain = new Uint8Array(0);
  constructor(
    private readonly key: CryptoKey,
    private readonly side: Side,
  ) {}

  seal(type: number, seq: number, party: bigint, body: readonly Uint8Array[]): Promise<SealedFrame> {
    let size = PLAIN_HEAD;
    for (const piece of body) size += piece.length;
    if (this.plain.length < size) this.plain = new Uint8Array(Math.max(size, 2 * this.plain.length));
    return sealPlain(this.key, this.side, layOut(this.plain, type, seq, party, body));
  }
}

export interface OpenedFrame {
  type: number;
  seq: number;
  // The guest it came from (a guest's frame) or is for (the host's).
  party: bigint;
  body: Uint8Array;
}

// A frame on the wire (IV, then ciphertext and tag) opened under `ad`.
function gcmOpen(key: CryptoKey, ad: Uint8Array, frame: Uint8Array): Promise<ArrayBuffer> {
  return crypto.subtle.decrypt(
    {
      name: 'AES-GCM',
      iv: frame.subarray(0, IV_BYTES) as BufferSource,
      additionalData: ad as BufferSource,
      tagLength: TAG_BYTES * 8,
    },
    key,
    frame.subarray(IV_BYTES) as BufferSource,
  );
}

// `side` is the sender's: a host opens guests' frames with 'guest'.
export async function openShareFrame(key: CryptoKey, side: Side, frame: Uint8Array): Promise<OpenedFrame> {
  if (frame.length < MIN_FRAME_BYTES) throw new Error('the message is too short');
  const plain = new Uint8Array(await gcmOpen(key, LABELS[side], frame));
  const head = new DataView(plain.buffer);
  const seq = Number(head.getBigUint64(1));
  return { type: plain[0], seq, party: head.getBigUint64(1 + SEQ_BYTES), body: plain.subarray(PLAIN_HEAD) };
}

// Whether a frame opens under the earlier layout's labels: its sender runs
// another version of Kelvo, whose frames this one cannot read.
export async function sealedByEarlierVersion(key: CryptoKey, side: Side, frame: Uint8Array): Promise<boolean> {
  if (frame.length < IV_BYTES + TAG_BYTES) return false;
  try {
    await gcmOpen(key, EARLIER_LABELS[side], frame);
    return true;
  } catch {
    return false;
  }
}

// A frame in the earlier layout (type byte, number, body) under its labels:
// what a build of that version sends. A guest of this one also sends its
// hello so to a host that stays silent, for such a host answers only what it
// can read, and its answer then tells which version it runs.
export async function sealEarlierShareFrame(
  key: CryptoKey,
  side: Side,
  type: number,
  body: Uint8Array,
  seq: number,
): Promise<Uint8Array> {
  const plain = new Uint8Array(1 + SEQ_BYTES + body.length);
  plain[0] = type;
  new DataView(plain.buffer).setBigUint64(1, BigInt(seq));
  plain.set(body, 1 + SEQ_BYTES);
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  return frameBytes({ iv, sealed: await gcmSeal(key, iv, EARLIER_LABELS[side], plain) });
}

// A sender's numbers, from 1.
export class FrameCounter {
  private last = 0;
  next(): number {
    return ++this.last;
  }
}

// The last number taken from each sender; a frame not above it is a replay
// or a reordering the relay made, and is dropped.
export class ReplayGuard<Sender = bigint> {
  private readonly last = new Map<Sender, number>();
  accept(sender: Sender, seq: number): boolean {
    if (seq <= (this.last.get(sender) ?? 0)) return false;
    this.last.set(sender, seq);
    return true;
  }
}

// The host's record of which party speaks behind which relay id. A guest's
// first frame binds its party to the id it came under; from then on only that
// party is heard there, and a party once bound is never heard under another
// id, not even after its guest left: a relay relabelling a guest's frames as
// another guest's, or handing them to a guest it made up, gets them refused.
export class GuestParties {
  private readonly byId = new Map<number, bigint>();
  private readonly bound = new Set<bigint>();

  accept(id: number, party: bigint): boolean {
    const known = this.byId.get(id);
    if (known !== undefined) return known === party;
    if (party === EVERY_GUEST || this.bound.has(party)) return false;
    this.byId.set(id, party);
    this.bound.add(party);
    return true;
  }

  // The party of the guest behind `id`, or EVERY_GUEST before it spoke.
  of(id: number): bigint {
    return this.byId.get(id) ?? EVERY_GUEST;
  }

  // The guest left: its id may come back for someone else, its party never.
  leave(id: number): void {
    this.byId.delete(id);
  }
}

// A frame as data-channel messages: a leading 1 while more pieces follow, 0
// on the last.
export function sendPieces(frame: Uint8Array): Uint8Array[] {
  const pieces: Uint8Array[] = [];
  for (let at = 0; at < frame.length || pieces.length === 0; at += PIECE_BYTES) {
    const data = frame.subarray(at, Math.min(frame.length, at + PIECE_BYTES));
    const last = at + PIECE_BYTES >= frame.length;
    const piece = new Uint8Array(1 + data.length);
    piece[0] = last ? 0 : 1;
    piece.set(data, 1);
    pieces.push(piece);
  }
  return pieces;
}

export class PieceJoiner {
  private parts: Uint8Array[] = [];
  // The whole frame once its last piece came, else null.
  push(message: Uint8Array): Uint8Array | null {
    if (message.length === 0) return null;
    this.parts.push(message.subarray(1));
    if (message[0] === 1) return null;
    const size = this.parts.reduce((n, p) => n + p.length, 0);
    const frame = new Uint8Array(size);
    let at = 0;
    for (const p of this.parts) {
      frame.set(p, at);
      at += p.length;
    }
    this.parts = [];
    return frame;
  }
}
