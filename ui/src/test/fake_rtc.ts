// In-memory stand-ins for a peer connection and its data channel, enough for
// the direct path's steps; a test opens, feeds and closes them by hand.
export class FakeChannel {
  readyState: RTCDataChannelState = 'connecting';
  binaryType = 'blob';
  bufferedAmount = 0;
  sent: Uint8Array[] = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  constructor(readonly label: string) {}
  send(data: Uint8Array) {
    this.sent.push(data.slice());
  }
  open() {
    this.readyState = 'open';
    this.onopen?.();
  }
  close() {
    if (this.readyState === 'closed') return;
    this.readyState = 'closed';
    this.onclose?.();
  }
  // A message from the other end.
  receive(data: Uint8Array) {
    this.onmessage?.({ data: data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) });
  }
}

export class FakePeer {
  static made: FakePeer[] = [];
  iceGatheringState: RTCIceGatheringState = 'complete';
  connectionState: RTCPeerConnectionState = 'new';
  localDescription: RTCSessionDescriptionInit | null = null;
  remoteDescription: RTCSessionDescriptionInit | null = null;
  channel: FakeChannel | null = null;
  closed = false;
  failRemote = false;
  ondatachannel: ((e: { channel: FakeChannel }) => void) | null = null;
  onconnectionstatechange: (() => void) | null = null;
  constructor(readonly config: RTCConfiguration) {
    FakePeer.made.push(this);
  }
  createDataChannel(label: string) {
    this.channel = new FakeChannel(label);
    return this.channel;
  }
  async createOffer() {
    return { type: 'offer', sdp: 'v=0 offer' };
  }
  async createAnswer() {
    return { type: 'answer', sdp: 'v=0 answer' };
  }
  async setLocalDescription(d: RTCSessionDescriptionInit) {
    this.localDescription = d;
  }
  async setRemoteDescription(d: RTCSessionDescriptionInit) {
    if (this.failRemote) throw new Error('bad description');
    this.remoteDescription = d;
  }
  addEventListener() {}
  removeEventListener() {}
  close() {
    this.closed = true;
    this.connectionState = 'closed';
  }
  // The host's channel arriving at the guest.
  announce(label = 'kelvo') {
    this.channel = new FakeChannel(label);
    this.ondatachannel?.({ channel: this.channel });
    return this.channel;
  }
  fail() {
    this.connectionState = 'failed';
    this.onconnectionstatechange?.();
  }
}

// Puts the stand-in in place of the browser's; returns the undo.
export function useFakeRtc(): () => void {
  const saved = globalThis.RTCPeerConnection;
  FakePeer.made = [];
  globalThis.RTCPeerConnection = FakePeer as unknown as typeof RTCPeerConnection;
  return () => {
    if (saved) globalThis.RTCPeerConnection = saved;
    else delete (globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection;
  };
}
