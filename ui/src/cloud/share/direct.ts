// Whether a direct (WebRTC) path is possible from this window: the first ICE
// candidate of a throwaway peer says yes, 5 s without one say no.
export const PROBE_MS = 5000;

export function hasWebRtc(): boolean {
  return typeof globalThis.RTCPeerConnection === 'function';
}

export async function probeDirect(): Promise<boolean> {
  if (!hasWebRtc()) return false;
  let peer: RTCPeerConnection | null = null;
  try {
    const pc = new RTCPeerConnection({ iceServers: [] });
    peer = pc;
    pc.createDataChannel('probe');
    const found = new Promise<boolean>((resolve) => {
      const timer = setTimeout(() => resolve(false), PROBE_MS);
      pc.onicecandidate = (event) => {
        if (event.candidate) {
          clearTimeout(timer);
          resolve(true);
        }
      };
    });
    await pc.setLocalDescription(await pc.createOffer());
    return await found;
  } catch {
    return false;
  } finally {
    peer?.close();
  }
}

// Non-trickle ICE: the SDP is sent once, with the candidates gathered by then.
export const ICE_WAIT_MS = 2500;

// The local description's SDP once gathering is complete, or as it stands
// after `limitMs`, whichever comes first.
export function waitForIce(pc: RTCPeerConnection, limitMs: number = ICE_WAIT_MS): Promise<string> {
  return new Promise((resolve, reject) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = () => {
      clearTimeout(timer);
      pc.removeEventListener('icegatheringstatechange', onChange);
      const sdp = pc.localDescription?.sdp;
      if (sdp === undefined) reject(new Error('no local description'));
      else resolve(sdp);
    };
    const onChange = () => {
      if (pc.iceGatheringState === 'complete') finish();
    };
    if (pc.iceGatheringState === 'complete') return finish();
    pc.addEventListener('icegatheringstatechange', onChange);
    timer = setTimeout(finish, limitMs);
  });
}
