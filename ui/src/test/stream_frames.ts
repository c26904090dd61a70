// One message of a bridge or delivery stream, as the back end frames it: the
// kind byte, the length (four bytes, high first), the body.
export function streamFrame(kind: 't' | 'b', body: Uint8Array): Uint8Array {
  const out = new Uint8Array(5 + body.length);
  out[0] = kind.charCodeAt(0);
  new DataView(out.buffer).setUint32(1, body.length);
  out.set(body, 5);
  return out;
}
