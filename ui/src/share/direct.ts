import { PieceJoiner, sendPieces } from './frames';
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

// One STUN server, no TURN. A test page (or a build) may put its own list in
// `globalThis.kelvoIceServers` before the app starts.
export const STUN_SERVER = 'stun:stun.kelvo.app:3478';

export function iceConfig(): RTCConfiguration {
  const given = (globalThis as { kelvoIceServers?: unknown }).kelvoIceServers;
  return { iceServers: Array.isArray(given) ? (given as RTCIceServer[]) : [{ urls: STUN_SERVER }] };
}

export const CHANNEL_LABEL = 'kelvo';
// A direct attempt whose channel has not opened by then is given up.
export const DIRECT_ATTEMPT_MS = 15_000;

// Sends a frame over an open channel as pieces; false when the channel is not open.
export function sendOverChannel(channel: RTCDataChannel | null, frame: Uint8Array): boolean {
  if (!channel || channel.readyState !== 'open') return false;
  for (const piece of sendPieces(frame)) channel.send(piece as Uint8Array<ArrayBuffer>);
  return true;
}

// Closes a peer and its channel, swallowing what a half-built pair throws.
export function closeDirect(peer: RTCPeerConnection | null, channel: RTCDataChannel | null): void {
  try {
    channel?.close();
  } catch {
    // already gone
  }
  try {
    peer?.close();
  } catch {
    // already gone
  }
}

// Whole frames from a channel's messages, handed to `onFrame`.
export function listenForFrames(channel: RTCDataChannel, onFrame: (frame: Uint8Array) => void): void {
  const joiner = new PieceJoiner();
  channel.binaryType = 'arraybuffer';
  channel.onmessage = (event: MessageEvent) => {
    if (!(event.data instanceof ArrayBuffer)) return;
    const frame = joiner.push(new Uint8Array(event.data));
    if (frame) onFrame(frame);
  };
}

export function peerGone(peer: RTCPeerConnection): boolean {
  return peer.connectionState === 'failed' || peer.connectionState === 'closed';
}
