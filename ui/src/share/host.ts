// The host's side of a shared terminal over the relay: one room per tab, the
// screen and live output sealed once for every guest, and the keyboard handed
// to one named guest at a time.
import type { SerializeAddon } from '@xterm/addon-serialize';
import type { Terminal } from '@xterm/xterm';
import { create } from 'zustand';
import { api, toAppError, type AppError } from '../api';
import { tr, visibleName } from '../i18n';
import { useUi } from '../stores/ui';
import { pressedKeys, type TypedText } from '../terminal';
import {
  encodeLinkKey,
  EVERY_GUEST,
  FRAME_MESSAGE,
  FRAME_TERMINAL,
  GuestParties,
  importShareKey,
  newLinkKey,
  type OpenedFrame,
  openShareFrame,
  ReplayGuard,
  sealedByEarlierVersion,
} from './frames';
import { type HostRelay, type HostSocketFactory, openHostRelay } from './host_relay';
import type { Delivered } from './relay_sender';
import {
  CHANNEL_LABEL,
  closeDirect,
  DIRECT_ATTEMPT_MS,
  hasWebRtc,
  iceConfig,
  listenForFrames,
  peerGone,
  sendOverChannel,
  waitForIce,
} from './direct';

export const BATCH_MS = 12;
export { FRAME_BODY_MAX } from './relay_sender';
export const BEHIND_ABOVE = 2_097_152;
export const CAUGHT_UP_BELOW = 131_072;
export const WATCHDOG_MS = 250;
export const INIT_SCROLLBACK = 2000;
export const CLOSE_DELAY_MS = 150;
const NAME_MAX = 40;

export interface SharedGuest {
  id: number;
  name: string;
  asking: boolean;
  direct: boolean;
  // Its frames are laid out as another version of Kelvo lays them: it cannot join.
  otherVersion?: boolean;
}

export interface ShareState {
  tabId: string;
  link: string | null;
  hostName: string;
  guests: SharedGuest[];
  control: number;
}

interface SharesStore {
  shares: Record<string, ShareState>;
  put(share: ShareState): void;
  patch(tabId: string, fields: Partial<ShareState>): void;
  remove(tabId: string): void;
}

export const useShares = create<SharesStore>()((set) => ({
  shares: {},
  put: (share) => set((s) => ({ shares: { ...s.shares, [share.tabId]: share } })),
  patch: (tabId, fields) =>
    set((s) => (s.shares[tabId] ? { shares: { ...s.shares, [tabId]: { ...s.shares[tabId], ...fields } } } : s)),
  remove: (tabId) =>
    set((s) => {
      if (!s.shares[tabId]) return s;
      const shares = { ...s.shares };
      delete shares[tabId];
      return { shares };
    }),
}));

// Participants' avatar and cursor colours; the host (id 0) always has the accent.
export const cursorTones = [
  'var(--accent)',
  '#4c8dff',
  '#3ecf8e',
  '#f472b6',
  '#f5b83d',
  '#8b7cf6',
  '#22c3c3',
  '#f2666b',
  '#a7b0c0',
];

export function toneOf(id: number): string {
  return cursorTones[id % cursorTones.length];
}

// What sharing needs of the tab's controller.
export interface ShareTab {
  readonly term: Terminal;
  type(text: TypedText): void;
  tab(): { title: string } | undefined;
}

interface GuestLink {
  ready: boolean;
  // The direct attempt, if any: frames go over `channel` once `direct`.
  peer: RTCPeerConnection | null;
  channel: RTCDataChannel | null;
  direct: boolean;
  // Channel frames that came before the guest's `switched`.
  held: Uint8Array[] | null;
  timer: ReturnType<typeof setTimeout> | null;
}

const newLink = (): GuestLink => ({ ready: false, peer: null, channel: null, direct: false, held: null, timer: null });

interface Hosting {
  tabId: string;
  tab: ShareTab;
  relay: HostRelay;
  key: CryptoKey;
  serialize: SerializeAddon;
  links: Map<number, GuestLink>;
  sendChain: Promise<void>;
  receiveChain: Promise<void>;
  // Which party speaks behind each guest id, and each party's numbers: a
  // relay resending a keystroke frame, under its guest's id or another's,
  // cannot run it twice.
  parties: GuestParties;
  replay: ReplayGuard;
  pending: Uint8Array[];
  batch: ReturnType<typeof setTimeout> | null;
  watchdog: ReturnType<typeof setInterval>;
  behind: boolean;
  closing: boolean;
}

const hostings = new Map<string, Hosting>();

const share = (tabId: string) => useShares.getState().shares[tabId];

function bufferedMax(h: Hosting): number {
  let most = h.relay.bufferedAmount;
  for (const link of h.links.values()) if (link.channel) most = Math.max(most, link.channel.bufferedAmount);
  return most;
}

// Guests on the data channel get the sealed frame there; one the channel
// cannot take goes by the relay.
function deliverDirect(h: Hosting, delivered: Delivered[]): void {
  for (const { direct, frame } of delivered) {
    if (!frame) continue;
    for (const id of direct) {
      const link = h.links.get(id);
      if (link?.direct && sendOverChannel(link.channel, frame)) continue;
      if (link) h.relay.forward(id, frame);
    }
  }
}

// The guests a frame for `target` goes to: every linked guest (0) or one.
function targets(h: Hosting, target: number): number[] {
  return target === 0 ? [...h.links.keys()] : h.links.has(target) ? [target] : [];
}

// The party a frame for `ids` is sealed with: that of the one guest it is
// for, so that no other guest takes it; none for a frame several guests get.
function partyFor(h: Hosting, ids: readonly number[]): bigint {
  return ids.length === 1 ? h.parties.of(ids[0]) : EVERY_GUEST;
}

function queued(h: Hosting, sent: Promise<Delivered[]>, after?: () => void): void {
  const done = sent
    .then((delivered) => {
      deliverDirect(h, delivered);
      after?.();
    })
    .catch(() => {});
  h.sendChain = h.sendChain.then(() => done);
}

function queueFrame(
  h: Hosting,
  target: number,
  type: number,
  body: readonly Uint8Array[],
  after?: () => void,
  directAfter = 0,
): void {
  const ids = targets(h, target);
  queued(h, h.relay.frame(type, body, ids, directAfter, partyFor(h, ids)), after);
}

function sendMessage(h: Hosting, target: number, message: Record<string, unknown>, after?: () => void, directAfter = 0): void {
  queueFrame(h, target, FRAME_MESSAGE, [new TextEncoder().encode(JSON.stringify(message))], after, directAfter);
}

// Terminal output for `ids`; the relay cuts it into frames, sealed once for
// all of them. The pieces are handed over, so each goes out in one call only.
function sendTerminalBytes(h: Hosting, ids: readonly number[], pieces: readonly Uint8Array[]): void {
  queued(h, h.relay.output(pieces, ids, partyFor(h, ids)));
}

function people(tabId: string): { id: number; name: string }[] {
  return (share(tabId)?.guests ?? []).filter((g) => g.name !== '').map((g) => ({ id: g.id, name: g.name }));
}

function broadcastPeople(h: Hosting): void {
  sendMessage(h, 0, { k: 'people', people: people(h.tabId), control: share(h.tabId)?.control ?? 0 });
}

function sendInit(h: Hosting, target: number): void {
  h.tab.term.write('', () => {
    if (hostings.get(h.tabId) !== h) return;
    if (h.batch) clearTimeout(h.batch);
    h.batch = null;
    flushOutput(h);
    const screen = new TextEncoder().encode(h.serialize.serialize({ scrollback: INIT_SCROLLBACK }));
    const s = share(h.tabId);
    if (!s) return;
    const fresh: number[] = [];
    for (const g of s.guests) {
      if (g.name === '' || (target !== 0 && g.id !== target)) continue;
      const link = h.links.get(g.id);
      if (!link) continue;
      fresh.push(g.id);
      sendMessage(h, g.id, {
        k: 'init',
        you: g.id,
        host: s.hostName,
        title: h.tab.tab()?.title ?? '',
        cols: h.tab.term.cols,
        rows: h.tab.term.rows,
        people: people(h.tabId),
        control: s.control,
      });
      link.ready = true;
    }
    // Each guest's init goes before the screen, which follows them all.
    if (fresh.length > 0) sendTerminalBytes(h, fresh, [screen]);
  });
}

function flushOutput(h: Hosting): void {
  const batch = h.pending;
  h.pending = [];
  h.batch = null;
  if (batch.length === 0 || h.behind || ![...h.links.values()].some((l) => l.ready)) return;
  if (bufferedMax(h) > BEHIND_ABOVE) {
    h.behind = true;
    return;
  }
  sendTerminalBytes(h, targets(h, 0), batch);
}

function patchGuest(tabId: string, id: number, fields: Partial<SharedGuest>): void {
  const s = share(tabId);
  if (s) useShares.getState().patch(tabId, { guests: s.guests.map((g) => (g.id === id ? { ...g, ...fields } : g)) });
}

function onRelayText(h: Hosting, text: string): void {
  let m: { t?: unknown; id?: unknown };
  try {
    m = JSON.parse(text) as typeof m;
  } catch {
    return;
  }
  if (typeof m !== 'object' || m === null || typeof m.id !== 'number') return;
  const id = m.id;
  const s = share(h.tabId);
  if (!s) return;
  if (m.t === 'join') {
    h.links.set(id, newLink());
    useShares.getState().patch(h.tabId, { guests: [...s.guests, { id, name: '', asking: false, direct: false }] });
  } else if (m.t === 'leave') {
    const gone = s.guests.find((g) => g.id === id);
    const link = h.links.get(id);
    if (link) dropDirect(link);
    h.links.delete(id);
    h.parties.leave(id);
    useShares.getState().patch(h.tabId, {
      guests: s.guests.filter((g) => g.id !== id),
      control: s.control === id ? 0 : s.control,
    });
    if (gone?.name) useUi.getState().toast('info', tr('share.left', { name: gone.name }));
    broadcastPeople(h);
  }
}

// A guest that has not said hello in this layout, whose frame opens under the
// earlier layout's labels, runs another version of Kelvo. (A frame under
// another key opens under neither and changes nothing.)
async function heardFromEarlierVersion(h: Hosting, id: number, frame: Uint8Array): Promise<void> {
  if (!(await sealedByEarlierVersion(h.key, 'guest', frame))) return;
  if (hostings.get(h.tabId) !== h || !h.links.has(id)) return;
  const guest = share(h.tabId)?.guests.find((g) => g.id === id);
  if (!guest || guest.name !== '' || guest.otherVersion) return;
  patchGuest(h.tabId, id, { otherVersion: true });
  useUi.getState().toast('error', tr('share.version'));
}

async function onGuestFrame(h: Hosting, id: number, frame: Uint8Array): Promise<void> {
  let opened: OpenedFrame;
  try {
    opened = await openShareFrame(h.key, 'guest', frame);
  } catch {
    await heardFromEarlierVersion(h, id, frame);
    return;
  }
  if (hostings.get(h.tabId) !== h || !h.links.has(id)) return;
  // Another guest's frame under this id, or a frame seen before, is dropped.
  if (!h.parties.accept(id, opened.party) || !h.replay.accept(opened.party, opened.seq)) return;
  const s = share(h.tabId);
  const guest = s?.guests.find((g) => g.id === id);
  if (!s || !guest) return;
  if (opened.type === FRAME_TERMINAL) {
    // The guest in control types as the user would: its keys go as they came.
    if (s.control === id) h.tab.type(pressedKeys(new TextDecoder().decode(opened.body)));
    return;
  }
  if (opened.type !== FRAME_MESSAGE) return;
  const m = JSON.parse(new TextDecoder().decode(opened.body)) as Record<string, unknown>;
  if (typeof m !== 'object' || m === null) return;
  switch (m.k) {
    case 'hello': {
      if (guest.name !== '') return;
      const given = typeof m.name === 'string' ? [...m.name.trim()].slice(0, NAME_MAX).join('') : '';
      // Kept as every view shows it: its controls and hidden marks visible.
      const name = given !== '' ? visibleName(given) : `#${id}`;
      patchGuest(h.tabId, id, { name });
      useUi.getState().toast('info', tr('share.joined', { name }));
      sendInit(h, id);
      broadcastPeople(h);
      offerDirect(h, id);
      break;
    }
    case 'answer': {
      const link = h.links.get(id);
      const peer = link?.peer;
      if (!link || !peer || typeof m.sdp !== 'string') return;
      await peer.setRemoteDescription({ type: 'answer', sdp: m.sdp }).catch(() => {
        if (link.peer === peer) dropDirect(link);
      });
      break;
    }
    case 'switched': {
      const link = h.links.get(id);
      if (!link?.held) return;
      // Everything the guest sent on the relay before `switched` is handled;
      // now what came over the channel meanwhile, in order.
      while (link.held && link.held.length > 0) {
        const frame = link.held.shift()!;
        await onGuestFrame(h, id, frame).catch(() => {});
      }
      link.held = null;
      break;
    }
    case 'relay':
      backToRelay(h, id);
      break;
    case 'request':
      if (guest.name !== '' && s.control !== id) patchGuest(h.tabId, id, { asking: true });
      break;
    case 'release':
      if (s.control !== id) return;
      useShares.getState().patch(h.tabId, { control: 0 });
      broadcastPeople(h);
      break;
    default:
      break;
  }
}

// Closes a guest's direct attempt; its callbacks see they are no longer current.
function dropDirect(link: GuestLink): void {
  if (link.timer) clearTimeout(link.timer);
  const { peer, channel } = link;
  Object.assign(link, { peer: null, channel: null, direct: false, held: null, timer: null });
  closeDirect(peer, channel);
}

function backToRelay(h: Hosting, id: number): void {
  const link = h.links.get(id);
  if (!link) return;
  const wasDirect = link.direct;
  dropDirect(link);
  h.relay.toRelay(id);
  patchGuest(h.tabId, id, { direct: false });
  // The guest drops output after losing the channel; a fresh screen resumes it.
  if (wasDirect) sendInit(h, id);
}

// One direct attempt per guest, started when its hello arrives.
function offerDirect(h: Hosting, id: number): void {
  const link = h.links.get(id);
  if (!link || link.peer || !hasWebRtc()) return;
  let peer: RTCPeerConnection;
  let channel: RTCDataChannel;
  try {
    peer = new RTCPeerConnection(iceConfig());
    channel = peer.createDataChannel(CHANNEL_LABEL, { ordered: true });
  } catch {
    return;
  }
  Object.assign(link, { peer, channel });
  const current = () => hostings.get(h.tabId) === h && h.links.get(id) === link && link.peer === peer;
  link.timer = setTimeout(() => {
    if (current() && !link.direct) dropDirect(link);
  }, DIRECT_ATTEMPT_MS);
  listenForFrames(channel, (frame) => {
    if (!current()) return;
    if (link.held) link.held.push(frame);
    else h.receiveChain = h.receiveChain.then(() => onGuestFrame(h, id, frame)).catch(() => {});
  });
  channel.onopen = () => {
    if (!current()) return;
    if (link.timer) clearTimeout(link.timer);
    link.timer = null;
    link.held = [];
    sendMessage(
      h,
      id,
      { k: 'switch' },
      () => {
        if (!current() || channel.readyState !== 'open') return;
        link.direct = true;
        patchGuest(h.tabId, id, { direct: true });
      },
      id,
    );
  };
  channel.onclose = () => {
    if (current()) backToRelay(h, id);
  };
  peer.onconnectionstatechange = () => {
    if (current() && peerGone(peer)) backToRelay(h, id);
  };
  void (async () => {
    try {
      await peer.setLocalDescription(await peer.createOffer());
      const sdp = await waitForIce(peer);
      if (current()) sendMessage(h, id, { k: 'offer', sdp });
    } catch {
      if (current()) dropDirect(link);
    }
  })();
}

function dropAllDirect(h: Hosting): void {
  for (const link of h.links.values()) dropDirect(link);
}

function clearTimers(h: Hosting): void {
  if (h.batch) clearTimeout(h.batch);
  h.batch = null;
  clearInterval(h.watchdog);
}

function teardownSharing(tabId: string): void {
  const h = hostings.get(tabId);
  if (h) {
    clearTimers(h);
    dropAllDirect(h);
    h.serialize.dispose();
    hostings.delete(tabId);
  }
  useShares.getState().remove(tabId);
}

// Null once shared, else the failure to show. Without `openSocket` the relay
// socket lives in a worker; a socket factory keeps it in the page (tests).
export async function startSharing(
  tabId: string,
  tab: ShareTab | undefined,
  openSocket: HostSocketFactory | null = null,
): Promise<AppError | null> {
  if (!tab || hostings.has(tabId) || share(tabId)) return null;
  useShares.getState().put({ tabId, link: null, hostName: '', guests: [], control: 0 });
  try {
    const link = await api.shareOpen();
    const keyBytes = newLinkKey();
    const key = await importShareKey(keyBytes);
    const relay = await openHostRelay(link.socket, keyBytes, key, openSocket);
    // Fetched with the first share: the first page does without it.
    const { SerializeAddon } = await import('@xterm/addon-serialize');
    const serialize = new SerializeAddon();
    tab.term.loadAddon(serialize);
    const h: Hosting = {
      tabId,
      tab,
      relay,
      key,
      serialize,
      links: new Map(),
      sendChain: Promise.resolve(),
      receiveChain: Promise.resolve(),
      parties: new GuestParties(),
      replay: new ReplayGuard(),
      pending: [],
      batch: null,
      behind: false,
      closing: false,
      watchdog: setInterval(() => {
        if (h.behind && bufferedMax(h) < CAUGHT_UP_BELOW) {
          h.behind = false;
          sendInit(h, 0);
        }
      }, WATCHDOG_MS),
    };
    hostings.set(tabId, h);
    relay.onmessage = (data) => {
      if (typeof data === 'string') return onRelayText(h, data);
      if (!(data instanceof ArrayBuffer) || data.byteLength < 4) return;
      const id = new DataView(data).getUint32(0);
      const frame = new Uint8Array(data, 4);
      h.receiveChain = h.receiveChain.then(() => onGuestFrame(h, id, frame)).catch(() => {});
    };
    relay.onclose = () => {
      if (h.closing) return;
      teardownSharing(tabId);
      useUi.getState().toast('error', tr('share.lost'));
    };
    useShares.getState().patch(tabId, { link: `${link.link}#${encodeLinkKey(keyBytes)}`, hostName: link.host });
    return null;
  } catch (error) {
    useShares.getState().remove(tabId);
    // The protocol's own failures carry no code; they show as unknown with their text.
    if (error instanceof Error) return { code: 'unknown', message: error.message, detail: error.message };
    return toAppError(error);
  }
}

export function stopSharing(tabId: string): void {
  const h = hostings.get(tabId);
  if (!h) return teardownSharing(tabId);
  h.closing = true;
  sendMessage(h, 0, { k: 'end' });
  const chain = h.sendChain;
  hostings.delete(tabId);
  clearTimers(h);
  useShares.getState().remove(tabId);
  void chain.then(() =>
    setTimeout(() => {
      dropAllDirect(h);
      h.serialize.dispose();
      h.relay.close();
    }, CLOSE_DELAY_MS),
  );
}

// Output the tab has drawn, for the guests. Takes `bytes` over: their buffer
// may go to the relay's worker, so the caller must not use them after.
export function shareOutput(tabId: string, bytes: Uint8Array): void {
  const h = hostings.get(tabId);
  if (!h || h.behind) return;
  h.pending.push(bytes);
  h.batch ??= setTimeout(() => flushOutput(h), BATCH_MS);
}

export function shareResize(tabId: string, cols: number, rows: number): void {
  const h = hostings.get(tabId);
  if (h) sendMessage(h, 0, { k: 'size', cols, rows });
}

export function hostHasKeyboard(tabId: string): boolean {
  return (share(tabId)?.control ?? 0) === 0;
}

export function giveKeyboard(tabId: string, guest: number): void {
  const h = hostings.get(tabId);
  const s = share(tabId);
  if (!h || !s) return;
  const present = s.guests.some((g) => g.id === guest);
  useShares.getState().patch(tabId, {
    control: present ? guest : s.control,
    guests: s.guests.map((g) => (g.id === guest ? { ...g, asking: false } : g)),
  });
  broadcastPeople(h);
}

export function denyKeyboard(tabId: string, guest: number): void {
  const h = hostings.get(tabId);
  if (!h) return;
  patchGuest(tabId, guest, { asking: false });
  sendMessage(h, guest, { k: 'denied' });
}

export function takeKeyboardBack(tabId: string): void {
  const h = hostings.get(tabId);
  if (!h) return;
  useShares.getState().patch(tabId, { control: 0 });
  broadcastPeople(h);
}

// For tests: whether the share is dropping output until its buffers drain.
export function shareBehind(tabId: string): boolean {
  return hostings.get(tabId)?.behind ?? false;
}

// For tests: the frames queued so far have been handed to the socket.
export function shareSettled(tabId: string): Promise<void> {
  const h = hostings.get(tabId);
  return h ? h.sendChain.then(() => h.receiveChain) : Promise.resolve();
}
