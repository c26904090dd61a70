// The devhost bridge's stream (see app/shell/devhost/bridge_server.h): the
// messages the devhost sends, each as a kind byte ('t' text, 'b' binary), its
// length as four bytes, high byte first, and the message itself, arriving in
// pieces that need not end where a message ends.

const HEAD = 5;
const TEXT = 0x74;
const BINARY = 0x62;

// The stream's address for a bridge opened at `bridgeUrl` with this key.
export function streamUrl(bridgeUrl: string, key: string): string {
  const url = new URL(bridgeUrl);
  url.protocol = url.protocol === 'wss:' ? 'https:' : 'http:';
  url.pathname = '/bridge/stream';
  url.searchParams.delete('stream');
  url.searchParams.set('key', key);
  return url.toString();
}

export class StreamReader {
  private pieces: Uint8Array[] = [];
  private size = 0;
  private readonly decoder = new TextDecoder();

  // Bytes of a message not yet complete.
  get held(): number {
    return this.size;
  }

  // The messages completed by this piece: text as strings, binary messages
  // each in a buffer of its own. A kind other than the two is a broken stream.
  push(piece: Uint8Array): (string | ArrayBuffer)[] {
    if (piece.length > 0) {
      this.pieces.push(piece);
      this.size += piece.length;
    }
    const out: (string | ArrayBuffer)[] = [];
    for (;;) {
      if (this.size < HEAD) return out;
      const head = this.peek(HEAD);
      const kind = head[0];
      if (kind !== TEXT && kind !== BINARY) throw new Error(`the bridge stream holds a message of kind ${kind}`);
      const length = ((head[1] << 24) | (head[2] << 16) | (head[3] << 8) | head[4]) >>> 0;
      if (this.size < HEAD + length) return out;
      this.take(HEAD);
      const body = this.take(length);
      out.push(kind === TEXT ? this.decoder.decode(body) : body.buffer);
    }
  }

  // The first n bytes, without taking them.
  private peek(n: number): Uint8Array {
    const first = this.pieces[0];
    if (first.length >= n) return first.subarray(0, n);
    return this.copy(n, false);
  }

  // Takes the first n bytes into a buffer of their own (from offset 0).
  private take(n: number): Uint8Array<ArrayBuffer> {
    return this.copy(n, true);
  }

  private copy(n: number, consume: boolean): Uint8Array<ArrayBuffer> {
    const out = new Uint8Array(n);
    let at = 0;
    let index = 0;
    let offset = 0;
    while (at < n) {
      const piece = this.pieces[index];
      const count = Math.min(n - at, piece.length - offset);
      out.set(piece.subarray(offset, offset + count), at);
      at += count;
      offset += count;
      if (offset === piece.length) {
        index += 1;
        offset = 0;
      }
    }
    if (consume) {
      this.pieces.splice(0, index);
      if (offset > 0) this.pieces[0] = this.pieces[0].subarray(offset);
      this.size -= n;
    }
    return out;
  }
}
