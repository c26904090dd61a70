// The host's sending half of a share's relay socket. Each frame is sealed
// once, numbered in order, marked with the party of the one guest it is for
// (or with none when it is for several), and sent behind the id of every
// guest it is for;
// for guests on the data channel the frame comes back instead, for the page to
// send there. Runs in the relay worker (relay_worker.ts), off the page's
// thread, or in the page where a worker cannot be started.
import { EVERY_GUEST, FRAME_TERMINAL, FrameCounter, FrameSealer, type SealedFrame } from './frames';

export const FRAME_BODY_MAX = 196_608;

// What became of one frame: the guests it was not relayed to, as they are on
// the data channel, and the frame for them (null when there are none).
export interface Delivered {
  direct: number[];
  frame: Uint8Array | null;
}

export interface RelaySocket {
  readonly readyState: number;
  readonly bufferedAmount: number;
  send(data: Uint8Array<ArrayBuffer>): void;
}

const OPEN = 1;

export class RelaySender {
  private readonly sealer: FrameSealer;
  private readonly counter = new FrameCounter();
  private readonly direct = new Set<number>();
  // The relay's form of a frame, guest id then frame, is laid out here; a
  // send copies what it is given, so one buffer serves every frame.
  private wire = new Uint8Array(0);
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly socket: RelaySocket,
    key: CryptoKey,
  ) {
    this.sealer = new FrameSealer(key, 'host');
  }

  // One frame of `type` whose body is `body` joined, for `ids`, sealed with
  // the party `to`. `directAfter` names a guest whose frames go to the data
  // channel once this one is out. Frames are sealed at once, each while the
  // ones before it are still being sealed, and sent in the order asked for.
  frame(
    type: number,
    body: readonly Uint8Array[],
    ids: readonly number[],
    directAfter = 0,
    to: bigint = EVERY_GUEST,
  ): Promise<Delivered> {
    const sealed = this.sealer.seal(type, this.counter.next(), to, body);
    sealed.catch(() => {});
    const done = this.chain.then(async () => this.send(await sealed, ids, directAfter));
    this.chain = done.catch(() => {});
    return done;
  }

  // Terminal output in frames of at most FRAME_BODY_MAX bytes, cut from the
  // pieces as they lie: nothing is joined before it is sealed.
  output(pieces: readonly Uint8Array[], ids: readonly number[], to: bigint = EVERY_GUEST): Promise<Delivered>[] {
    const frames: Promise<Delivered>[] = [];
    let body: Uint8Array[] = [];
    let size = 0;
    for (const piece of pieces) {
      for (let at = 0; at < piece.length;) {
        const take = Math.min(piece.length - at, FRAME_BODY_MAX - size);
        body.push(piece.subarray(at, at + take));
        size += take;
        at += take;
        if (size === FRAME_BODY_MAX) {
          frames.push(this.frame(FRAME_TERMINAL, body, ids, 0, to));
          body = [];
          size = 0;
        }
      }
    }
    if (size > 0) frames.push(this.frame(FRAME_TERMINAL, body, ids, 0, to));
    return frames;
  }

  // The guest's frames go over the relay again.
  toRelay(id: number): void {
    this.direct.delete(id);
  }

  // A sealed frame the data channel could not take, to one guest by the relay.
  forward(id: number, frame: Uint8Array): void {
    const wire = this.room(4 + frame.length);
    wire.set(frame, 4);
    this.relay(id, wire);
  }

  get bufferedAmount(): number {
    return this.socket.bufferedAmount;
  }

  private send(sealed: SealedFrame, ids: readonly number[], directAfter: number): Delivered {
    const wire = this.layOut(sealed);
    const direct: number[] = [];
    for (const id of ids) {
      if (this.direct.has(id)) direct.push(id);
      else this.relay(id, wire);
    }
    if (directAfter !== 0) this.direct.add(directAfter);
    return { direct, frame: direct.length > 0 ? wire.slice(4) : null };
  }

  private relay(id: number, wire: Uint8Array<ArrayBuffer>): void {
    if (this.socket.readyState !== OPEN) return;
    new DataView(wire.buffer, wire.byteOffset).setUint32(0, id);
    this.socket.send(wire);
  }

  private layOut(frame: SealedFrame): Uint8Array<ArrayBuffer> {
    const wire = this.room(4 + frame.iv.length + frame.sealed.length);
    wire.set(frame.iv, 4);
    wire.set(frame.sealed, 4 + frame.iv.length);
    return wire;
  }

  private room(size: number): Uint8Array<ArrayBuffer> {
    if (this.wire.length < size) this.wire = new Uint8Array(Math.max(size, 2 * this.wire.length));
    return this.wire.subarray(0, size) as Uint8Array<ArrayBuffer>;
  }
}
