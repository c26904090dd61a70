import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ICE_WAIT_MS, probeDirect, waitForIce } from './direct';

// Just what waitForIce reads of a peer connection.
class FakePeer extends EventTarget {
  iceGatheringState: RTCIceGatheringState = 'gathering';
  localDescription: { sdp: string } | null = { sdp: 'v=0 first' };
  gather(state: RTCIceGatheringState, sdp?: string) {
    this.iceGatheringState = state;
    if (sdp && this.localDescription) this.localDescription.sdp = sdp;
    this.dispatchEvent(new Event('icegatheringstatechange'));
  }
}

const asPeer = (p: FakePeer) => p as unknown as RTCPeerConnection;

describe('waitForIce', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends the description as soon as gathering completes', async () => {
    const peer = new FakePeer();
    const sdp = waitForIce(asPeer(peer));
    peer.gather('gathering', 'v=0 one candidate');
    await vi.advanceTimersByTimeAsync(100);
    peer.gather('complete', 'v=0 all candidates');
    await expect(sdp).resolves.toBe('v=0 all candidates');
  });

  it('sends what stands after the bound when gathering never ends', async () => {
    const peer = new FakePeer();
    let done: string | null = null;
    void waitForIce(asPeer(peer)).then((s) => (done = s));
    await vi.advanceTimersByTimeAsync(ICE_WAIT_MS - 1);
    expect(done).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe('v=0 first');
  });

  it('answers at once when gathering is already complete, and fails without a description', async () => {
    const complete = new FakePeer();
    complete.iceGatheringState = 'complete';
    await expect(waitForIce(asPeer(complete))).resolves.toBe('v=0 first');
    const bare = new FakePeer();
    bare.localDescription = null;
    const failed = waitForIce(asPeer(bare));
    bare.gather('complete');
    await expect(failed).rejects.toThrow('no local description');
  });
});

describe('probeDirect', () => {
  it('is false at once without WebRTC', async () => {
    const saved = globalThis.RTCPeerConnection;
    // @ts-expect-error: a web view without WebRTC
    delete globalThis.RTCPeerConnection;
    try {
      await expect(probeDirect()).resolves.toBe(false);
    } finally {
      if (saved) globalThis.RTCPeerConnection = saved;
    }
  });
});
