import { decodeLinkKey } from './frames';

export interface Invitation {
  room: string;
  key: Uint8Array;
}

// scheme://join/ROOM[/]#KEY (the deep link) or http(s)://HOST/s/ROOM[/]#KEY.
const DEEP = /^[a-z][a-zA-Z0-9+.-]*:\/\/join\/([A-Za-z0-9_-]+)\/?#([A-Za-z0-9_-]+)$/;
const WEB = /^https?:\/\/[^/\s]+\/s\/([A-Za-z0-9_-]+)\/?#([A-Za-z0-9_-]+)$/;

export function parseInvitation(text: string): Invitation | null {
  const trimmed = text.trim();
  const match = DEEP.exec(trimmed) ?? WEB.exec(trimmed);
  if (!match || match[1].length !== 22) return null;
  try {
    return { room: match[1], key: decodeLinkKey(match[2]) };
  } catch {
    return null;
  }
}
