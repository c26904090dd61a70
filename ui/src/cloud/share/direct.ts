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
