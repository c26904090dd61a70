// One guest's side of a shared terminal over the relay: it says hello, mirrors
// the host's screen once `init` came, types only while it holds the keyboard,
// and ends with the reason the relay or the host gave.
import type { ITerminalInitOnlyOptions, ITerminalOptions, Terminal } from '@xterm/xterm';
import { api, toAppError } from '../api';
import { errorText, tr, visibleName } from '../i18n';
import type { GuestTabState } from '../stores/ui';
import { useUi } from '../stores/ui';
import { useSettings } from '../stores/settings';
import { terminalOptions } from '../terminal';
import { glyphWidthRatio, guestFontSize } from './guest_fit';
import { useGuestPeople, type Person } from './guest_people';
import {
  EVERY_GUEST,
  FRAME_MESSAGE,
  FRAME_TERMINAL,
  FrameCounter,
  importShareKey,
  newParty,
  openShareFrame,
  type OpenedFrame,
  ReplayGuard,
  sealEarlierShareFrame,
  sealedByEarlierVersion,
  sealShareFrame,
} from './frames';
import type { GuestSocket } from './guest_socket';
import {
  closeDirect,
  CHANNEL_LABEL,
  hasWebRtc,
  iceConfig,
  listenForFrames,
  peerGone,
  sendOverChannel,
  waitForIce,
} from './direct';

export type EndKey =
  | 'guest.ended.stopped'
  | 'guest.ended.full'
  | 'guest.ended.missing'
  | 'guest.ended.slow'
  | 'guest.ended.lost'
  | 'guest.ended.version';

const CLOSE_KEYS: Record<number, EndKey> = {
  4000: 'guest.ended.stopped',
  4001: 'guest.ended.full',
  4004: 'guest.ended.missing',
  4008: 'guest.ended.slow',
};

export function endKeyOf(code: number): EndKey {
  return CLOSE_KEYS[code] ?? 'guest.ended.lost';
}

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const size = (v: unknown, fallback: number) => (typeof v === 'number' && v > 0 ? Math.floor(v) : fallback);

// A name or title the host sent, as every view shows it: its controls and
// hidden marks visible.
const peerText = (v: unknown) => (typeof v === 'string' ? visibleName(v) : '');

function peopleOf(v: unknown): Person[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((p): p is Record<string, unknown> => typeof p === 'object' && p !== null)
    .map((p) => ({ id: num(p.id, 0), name: peerText(p.name) }));
}

// The socket the session talks through (guest_socket.ts in the app).
export type SocketFactory = (url: string) => GuestSocket;

const GUEST_SCROLLBACK = 5000;

// A host answers a hello with `init` at once. One that says nothing for this
// long may lay its frames out as the earlier version did, and so read none of
// ours: it gets the hello once more in that layout, and an answer in it ends
// the session as another version's. Silence after that (a wrong link key)
// leaves the tab joining.
export const EARLIER_HELLO_MS = 3_000;
// A host that has said nothing readable by then most likely shares under
// another key (a wrong or cut link) or has stopped: the tab says so, and
// stays joining in case the host comes.
export const JOIN_WORD_MS = 10_000;

export class GuestSession {
  readonly id: string;
  readonly room: string;
  readonly term: Terminal;
  private readonly keyBytes: Uint8Array;
  private readonly name: string;
  private readonly openSocket: SocketFactory;
  private key: CryptoKey | null = null;
  private socket: GuestSocket | null = null;
  private inbox: Promise<void> = Promise.resolve();
  private outbox: Promise<void> = Promise.resolve();
  private readonly counter = new FrameCounter();
  // This session's party, sealed into every frame it sends and into every
  // host frame meant for it alone: the host hears no other guest's frame as
  // ours, and we take no frame the host meant for another guest.
  private readonly party = newParty();
  // The host numbers its frames once per share; a relay resending one is refused.
  private readonly replay = new ReplayGuard<'host'>();
  // The direct path: frames go over `channel` once `direct`; channel frames
  // that beat the host's `switch` wait in `early`.
  private peer: RTCPeerConnection | null = null;
  private channel: RTCDataChannel | null = null;
  direct = false;
  private early: Uint8Array[] = [];
  private switchWaiting = false;
  ready = false;
  disposed = false;
  size = { cols: 80, rows: 24 };
  private element: HTMLElement | null = null;
  private initWait: ReturnType<typeof setTimeout> | null = null;
  private joinWait: ReturnType<typeof setTimeout> | null = null;

  // `makeWidget`: the terminal's own widget factory, so that a guest lays out
  // a shared tab's text as its host does.
  constructor(
    id: string,
    room: string,
    keyBytes: Uint8Array,
    name: string,
    openSocket: SocketFactory,
    makeWidget: (options: ITerminalOptions & ITerminalInitOnlyOptions) => Terminal,
  ) {
    this.id = id;
    this.room = room;
    this.keyBytes = keyBytes;
    this.name = name;
    this.openSocket = openSocket;
    this.term = makeWidget({ cols: 80, rows: 24, scrollback: GUEST_SCROLLBACK, disableStdin: true });
    this.term.onData((data) => {
      if (this.typing()) this.send(FRAME_TERMINAL, new TextEncoder().encode(data));
    });
  }

  tab(): GuestTabState | undefined {
    return useUi.getState().guests.find((g) => g.id === this.id);
  }

  patch(fields: Partial<GuestTabState>): void {
    useUi.getState().patchGuest(this.id, fields);
  }

  // A guest tab already closed keeps nothing.
  private setPeople(people: Person[]): void {
    if (this.tab()) useGuestPeople.getState().put(this.id, people);
  }

  private typing(): boolean {
    const tab = this.tab();
    return !!tab && tab.state === 'live' && tab.me !== 0 && tab.control === tab.me;
  }

  async connect(): Promise<void> {
    this.joinWait = setTimeout(() => {
      this.joinWait = null;
      if (!this.disposed && !this.ready && this.tab()?.state === 'joining') this.patch({ unanswered: true });
    }, JOIN_WORD_MS);
    try {
      this.key = await importShareKey(this.keyBytes);
      const joined = await api.shareJoin(this.room);
      if (this.disposed) return;
      // Checked all the same: a reply without its socket is a damaged invitation.
      if (typeof joined.socket !== 'string') throw new Error('the invitation is damaged');
      const socket = this.openSocket(joined.socket);
      socket.binaryType = 'arraybuffer';
      this.socket = socket;
      socket.onopen = () => {
        this.sendMessage({ k: 'hello', name: this.name });
        this.initWait = setTimeout(() => {
          if (!this.disposed && !this.ready) this.sendEarlierHello();
        }, EARLIER_HELLO_MS);
      };
      socket.onmessage = (event) => {
        if (!(event.data instanceof ArrayBuffer)) return;
        this.receive(new Uint8Array(event.data));
      };
      socket.onclose = (event) => {
        if (!this.disposed) this.end(endKeyOf(event.code));
      };
    } catch (error) {
      this.end('guest.ended.lost');
      const e = toAppError(error);
      useUi.getState().toast('error', errorText(e), e.detail ?? undefined);
    }
  }

  send(type: number, body: Uint8Array): void {
    this.outbox = this.outbox
      .then(async () => {
        if (!this.key) return;
        const frame = await sealShareFrame(this.key, 'guest', type, body, this.counter.next(), this.party);
        if (this.direct && sendOverChannel(this.channel, frame)) return;
        if (this.socket?.readyState === WebSocket.OPEN) this.socket.send(frame);
      })
      .catch(() => {});
  }

  sendMessage(message: Record<string, unknown>): void {
    this.send(FRAME_MESSAGE, new TextEncoder().encode(JSON.stringify(message)));
  }

  private sendEarlierHello(): void {
    const body = new TextEncoder().encode(JSON.stringify({ k: 'hello', name: this.name }));
    this.outbox = this.outbox
      .then(async () => {
        if (!this.key) return;
        const frame = await sealEarlierShareFrame(this.key, 'guest', FRAME_MESSAGE, body, this.counter.next());
        if (this.socket?.readyState === WebSocket.OPEN) this.socket.send(frame);
      })
      .catch(() => {});
  }

  // A frame from the host. Frames are opened as they come, each while the
  // ones before it are still opening, and handled one at a time in order:
  // waiting for each decryption in turn would cap the rate at one frame per
  // trip through this page's busy thread.
  private receive(frame: Uint8Array, overChannel = false): void {
    const opening = this.key ? openShareFrame(this.key, 'host', frame) : null;
    opening?.catch(() => {});
    this.inbox = this.inbox.then(() => this.handle(frame, overChannel, opening ?? undefined)).catch(() => {});
    // A socket that reads ahead is told once the terminal has parsed the frame.
    const socket = this.socket;
    if (!overChannel && socket?.handled)
      this.inbox = this.inbox.then(() => {
        if (this.disposed) return;
        this.term.write('', () => socket.handled?.(frame.byteLength));
      });
  }

  async handle(frame: Uint8Array, overChannel = false, opening?: Promise<OpenedFrame>): Promise<void> {
    if (!this.key || this.disposed) return;
    if (overChannel && !this.direct) {
      this.early.push(frame);
      return;
    }
    let opened: OpenedFrame;
    try {
      opened = await (opening ?? openShareFrame(this.key, 'host', frame));
    } catch {
      if (await sealedByEarlierVersion(this.key, 'host', frame)) this.end('guest.ended.version');
      return;
    }
    // Looked at before the number: another guest's frame must not move it on.
    if (opened.party !== EVERY_GUEST && opened.party !== this.party) return;
    if (!this.replay.accept('host', opened.seq)) return;
    if (opened.type === FRAME_TERMINAL) {
      if (this.ready) this.term.write(opened.body);
      return;
    }
    if (opened.type !== FRAME_MESSAGE) return;
    const m = JSON.parse(new TextDecoder().decode(opened.body)) as Record<string, unknown>;
    if (typeof m !== 'object' || m === null) return;
    const people = peopleOf(m.people);
    const control = num(m.control, 0);
    const tab = this.tab();
    switch (m.k) {
      case 'init': {
        this.stopInitWait();
        this.ready = true;
        this.size = { cols: size(m.cols, 80), rows: size(m.rows, 24) };
        this.term.reset();
        this.refit();
        const me = num(m.you, 0);
        this.setPeople(people);
        this.patch({
          state: 'live',
          unanswered: false,
          me,
          control,
          title: peerText(m.title),
          hostName: peerText(m.host),
          asked: control === me && me !== 0 ? false : (tab?.asked ?? false),
        });
        this.term.options.disableStdin = !(me !== 0 && control === me);
        break;
      }
      case 'size':
        this.size = { cols: size(m.cols, 80), rows: size(m.rows, 24) };
        this.refit();
        break;
      case 'people': {
        const asked = !!tab?.asked && tab.control === control;
        this.setPeople(people);
        this.patch({ control, asked });
        const me = tab?.me ?? 0;
        this.term.options.disableStdin = !(me !== 0 && me === control);
        if (me !== 0 && me === control && useUi.getState().active === this.id) this.focus();
        break;
      }
      case 'denied':
        this.patch({ asked: false });
        useUi.getState().toast('info', tr('guest.denied'));
        break;
      case 'end':
        this.end('guest.ended.stopped');
        break;
      case 'offer':
        // Not awaited: gathering may take seconds and output keeps coming.
        if (typeof m.sdp === 'string') void this.answer(m.sdp);
        break;
      case 'switch':
        // No attempt here to switch to: tell the host to stay on the relay.
        if (!this.peer) return this.sendMessage({ k: 'relay' });
        // The host's channel can open before it is announced here.
        if (!this.channel) {
          this.switchWaiting = true;
          return;
        }
        await this.switchOver();
        break;
      default:
        break;
    }
  }

  private async switchOver(): Promise<void> {
    this.sendMessage({ k: 'switched' });
    await this.outbox;
    if (!this.channel || this.disposed) return;
    this.direct = true;
    this.patch({ direct: true });
    const early = this.early;
    this.early = [];
    for (const f of early) await this.handle(f, true).catch(() => {});
  }

  // The guest's half of a direct attempt: answer the host's offer; the channel
  // comes from the host.
  async answer(sdp: string): Promise<void> {
    this.dropDirect();
    if (!hasWebRtc() || this.disposed) return;
    let peer: RTCPeerConnection;
    try {
      peer = new RTCPeerConnection(iceConfig());
    } catch {
      return;
    }
    this.peer = peer;
    const current = () => this.peer === peer && !this.disposed;
    peer.ondatachannel = (event: RTCDataChannelEvent) => {
      const channel = event.channel;
      if (!current() || channel.label !== CHANNEL_LABEL) return;
      this.channel = channel;
      listenForFrames(channel, (frame) => {
        if (current() && this.channel === channel) this.receive(frame, true);
      });
      channel.onclose = () => {
        if (current() && this.channel === channel) this.lostDirect();
      };
      if (this.switchWaiting) {
        this.switchWaiting = false;
        this.inbox = this.inbox.then(() => this.switchOver()).catch(() => {});
      }
    };
    peer.onconnectionstatechange = () => {
      if (current() && peerGone(peer)) this.lostDirect();
    };
    try {
      await peer.setRemoteDescription({ type: 'offer', sdp });
      await peer.setLocalDescription(await peer.createAnswer());
      const answer = await waitForIce(peer);
      if (current()) this.sendMessage({ k: 'answer', sdp: answer });
    } catch {
      if (current()) this.dropDirect();
    }
  }

  dropDirect(): void {
    const { peer, channel } = this;
    this.peer = null;
    this.channel = null;
    this.direct = false;
    this.early = [];
    this.switchWaiting = false;
    closeDirect(peer, channel);
  }

  // The channel failed: back to the relay, and no output until the host's
  // next `init` redraws the screen.
  lostDirect(): void {
    const wasDirect = this.direct;
    this.dropDirect();
    if (!wasDirect || this.disposed || this.tab()?.state !== 'live') return;
    this.ready = false;
    this.patch({ direct: false });
    this.sendMessage({ k: 'relay' });
  }

  askForKeyboard(): void {
    this.patch({ asked: true });
    this.sendMessage({ k: 'request' });
  }

  giveKeyboardBack(): void {
    this.sendMessage({ k: 'release' });
  }

  private stopInitWait(): void {
    if (this.initWait !== null) clearTimeout(this.initWait);
    this.initWait = null;
    if (this.joinWait !== null) clearTimeout(this.joinWait);
    this.joinWait = null;
  }

  end(key: EndKey): void {
    this.stopInitWait();
    if (this.tab()?.state === 'ended') return;
    this.dropDirect();
    this.term.options.disableStdin = true;
    this.patch({ state: 'ended', ended: key, control: 0, asked: false, direct: false });
  }

  mount(element: HTMLElement): void {
    if (this.disposed || this.element === element) return;
    this.element = element;
    this.term.open(element);
    this.refit();
  }

  // The host's exact size, with the user's font shrunk until it fits the pane.
  refit(): void {
    const container = this.element?.parentElement;
    if (this.disposed) return;
    const settings = useSettings.getState();
    const options = terminalOptions(settings);
    if (container) {
      const fontSize = guestFontSize(
        { width: container.clientWidth, height: container.clientHeight },
        this.size,
        { fontSize: settings.fontSize, lineHeight: settings.lineHeight },
        glyphWidthRatio(options.fontFamily ?? 'monospace'),
      );
      Object.assign(this.term.options, { ...options, fontSize, scrollback: GUEST_SCROLLBACK });
    }
    if (this.term.cols !== this.size.cols || this.term.rows !== this.size.rows) this.term.resize(this.size.cols, this.size.rows);
  }

  focus(): void {
    if (!this.disposed && this.element) this.term.focus();
  }

  // What has been sent so far has left (for tests and for leaving cleanly).
  flushed(): Promise<void> {
    return this.outbox;
  }

  dispose(): void {
    this.disposed = true;
    this.stopInitWait();
    this.element = null;
    this.dropDirect();
    this.socket?.close();
    this.term.dispose();
  }
}
