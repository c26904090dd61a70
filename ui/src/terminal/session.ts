// The controller of one terminal tab: owns the widget, opens the back-end
// session behind it, turns its events into the tab's state, writes output and
// acknowledges it once the widget has parsed it, and reconnects after a loss.
import type { ITheme, Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { api, toAppError, type AppError, type PromptReply, type SessionEvent } from '../api';
import { tr, visibleText } from '../i18n';
import { Channel } from '../shell';
import { LOCAL_HOST_ID } from '../stores/hosts';
import { useSettings, type Settings } from '../stores/settings';
import { useUi, type TabState } from '../stores/ui';
import {
  attachContributions,
  contributeOutput,
  contributeResize,
  contributeSessionClosed,
  tabHasKeyboard,
  type TabFeature,
  type TabSession,
} from './contributions';
import { useNetwork } from './network';
import { outputPump, type OutputSink } from './output_pump';
import { InputQueue } from './input_queue';
import { TerminalLinks } from './links';
import { SnippetRuns } from './snippet_run';
import { clipboardText, pasteLines, pressedKeys, type TypedText } from './typed_text';
import { attachTextInput } from './text_input';
import { parseEvent } from './events';
import { drawWaitingRows } from './echo_draw';
import { terminalOptions } from './options';
import { makeTerminalWidget } from './widget';

export { makeTerminalWidget };

export const reconnectDelays = [1, 2, 4, 8, 15, 30, 30, 30];
export const QUICK_EXIT_MS = 1500;
export const ACK_DELAY_MS = 30;
export const TRANSIENT_CODES = new Set(['connect', 'timeout', 'ssh', 'io']);
export const HELD_NOTICE_MS = 4000;

type Timer = ReturnType<typeof setTimeout>;

// The options that change how many cells fit the tab.
const SIZING_OPTIONS = new Set(['fontFamily', 'fontSize', 'lineHeight', 'scrollback']);

function sameColors(a: unknown, b: unknown): boolean {
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object') return a === b;
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((key) => left[key] === right[key]);
}

// OSC 7: "file://host/path" announces the shell's directory.
export function osc7Directory(payload: string): string | null {
  try {
    const path = decodeURIComponent(new URL(payload).pathname);
    return path.startsWith('/') ? path : null;
  } catch {
    return null;
  }
}

export class TerminalSession implements TabSession {
  readonly tabId: string;
  readonly hostId: string;
  readonly term: Terminal;
  readonly search: SearchAddon;
  private readonly fit: FitAddon;
  private readonly features: TabFeature[];
  // The back end's id of the open session, from its answer until its end.
  private id: number | null = null;
  // Counts the connections begun; events and output of an older one are stale.
  private generation = 0;
  private opened = false;
  private runStartup = true;
  // A running back-end session this tab takes over on its first connection
  // (the page was loaded again in the same window), instead of opening one.
  private adopted: number | null = null;
  private disposed = false;
  private connectedAt = 0;
  private outputAt = 0;
  private readonly input = new InputQueue(() => this.id);
  // Set by a key sent to the shell; the output parsed next (its echo) is drawn at once.
  private echoDue = false;
  private readonly sink: OutputSink = {
    write: (data, parsed) =>
      this.term.write(data, () => {
        if (this.echoDue) {
          this.echoDue = false;
          drawWaitingRows(this.term);
        }
        parsed();
      }),
  };
  private readonly links = new TerminalLinks();
  private ackPending = 0;
  private ackTimer: Timer | null = null;
  private retries = 0;
  private reconnectTimer: Timer | null = null;
  private announcedDir: string | null = null;
  private heldBackAt = 0;
  private readonly runs: SnippetRuns;
  private detachTextInput: (() => void) | null = null;
  private heldScheme: ITheme | null = null;
  // The channels of the latest connection. The bridge keeps a channel, and
  // with it this controller and its widget's scroll-back, until it is closed.
  private channels: Channel<unknown>[] = [];

  constructor(tabId: string, hostId: string, pendingRun: string | null = null) {
    this.tabId = tabId;
    this.hostId = hostId;
    this.runs = new SnippetRuns(this, pendingRun);
    const settings = useSettings.getState();
    this.term = makeTerminalWidget({ scrollOnUserInput: true, linkHandler: this.links.handler() });
    this.fit = new FitAddon();
    this.search = new SearchAddon();
    this.term.loadAddon(this.fit);
    this.term.loadAddon(this.search);
    this.features = attachContributions(this);
    this.links.follow(this.term, settings);

    this.term.parser.registerOscHandler(7, (payload) => {
      const dir = osc7Directory(payload);
      if (dir !== null) this.announcedDir = dir;
      return true;
    });
    this.term.attachCustomKeyEventHandler((event) => {
      if (!this.systemKey(event)) return false;
      if (this.features.every((feature) => feature.key?.(event) ?? true)) return true;
      // A key an open list takes is not typed, and its default action (Tab
      // moving the focus out of the terminal) must not happen either.
      event.preventDefault();
      return false;
    });
    this.term.onData((data) => this.onInput(data));
    this.term.onResize(({ cols, rows }) => {
      if (this.id !== null) api.sessionResize(this.id, cols, rows).catch(() => {});
      contributeResize(this.tabId, cols, rows);
    });
    this.term.onSelectionChange(() => {
      if (!useSettings.getState().copyOnSelect) return;
      const text = this.term.getSelection();
      if (text) writeClipboard(text);
    });
  }

  get isLocal(): boolean {
    return this.hostId === LOCAL_HOST_ID;
  }

  get sessionId(): number | null {
    return this.id;
  }

  get liveSessionId(): number | null {
    return this.tab()?.status === 'connected' ? this.id : null;
  }

  // When output last came, for whoever waits for the shell to go quiet.
  get lastOutputAt(): number {
    return this.outputAt;
  }

  get reconnectAttempt(): number {
    return this.retries;
  }

  // Whether the first connection asks for the host's startup snippet.
  get startupPending(): boolean {
    return this.runStartup;
  }

  // A tab reopened for what it was doing asks for no startup snippet; set
  // before the tab is first drawn, as it connects then.
  skipStartupSnippet(): void {
    this.runStartup = false;
  }

  // Set before the tab is first drawn, as skipStartupSnippet is.
  adoptSession(id: number): void {
    this.adopted = id;
    this.runStartup = false;
  }

  tab(): TabState | undefined {
    return useUi.getState().tabs.find((t) => t.id === this.tabId);
  }

  patch(fields: Partial<TabState>): void {
    useUi.getState().patchTab(this.tabId, fields);
  }

  mount(element: HTMLElement): void {
    if (this.disposed) return;
    if (!this.opened) {
      this.term.open(element);
      this.opened = true;
      this.takePastes();
      this.detachTextInput = attachTextInput(this.term, (text) => this.term.input(text, true));
    }
    this.refit();
    // The first drawing connects; later connections are reconnects.
    if (this.generation === 0) void this.connect();
  }

  refit(): void {
    if (!this.opened || this.disposed) return;
    try {
      this.fit.fit();
    } catch {
      // A hidden or detached element has no size to fit to.
    }
  }

  focus(): void {
    if (!this.disposed) this.term.focus();
  }

  applySettings(settings: Settings): void {
    if (this.disposed) return;
    const current = this.term.options as Record<string, unknown>;
    let resized = false;
    for (const [key, value] of Object.entries(terminalOptions(settings))) {
      if (key === 'theme') {
        this.setScheme(value as ITheme);
        continue;
      }
      if (current[key] === value) continue;
      current[key] = value;
      resized ||= SIZING_OPTIONS.has(key);
    }
    for (const feature of this.features) feature.settings?.(settings);
    this.links.follow(this.term, settings);
    // Fitting reads the page's computed style, so after a change of colours
    // alone it would only make every tab wait for the whole page's restyle.
    if (resized) this.refit();
  }

  // Every settings change comes here: an unchanged scheme is not set again,
  // as that redraws the widget and restyles the page for nothing. A hidden
  // pane's scheme waits until the pane shows: each widget's colours are a
  // style sheet of its own, and a theme switch replacing those of every tab
  // behind the page restyled the whole page once more for each.
  private setScheme(scheme: ITheme): void {
    if (this.term.element?.closest('[hidden]')) {
      this.heldScheme = scheme;
      return;
    }
    this.heldScheme = null;
    if (!sameColors(this.term.options.theme, scheme)) this.term.options.theme = scheme;
  }

  // The pane is about to show (before it is drawn): a scheme held back while
  // it was hidden is set now.
  shown(): void {
    if (this.disposed || this.heldScheme === null) return;
    this.setScheme(this.heldScheme);
  }

  // Grey status line written between em dashes.
  private note(text: string): void {
    if (!this.disposed) this.drawText(`\r\n\x1b[90m— ${text} —\x1b[0m\r\n`);
  }

  private closeChannels(): void {
    for (const channel of this.channels) channel.close();
    this.channels = [];
  }

  private clearReconnectTimer(): void {
    if (this.reconnectTimer) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
  }

  async connect(): Promise<void> {
    if (this.disposed) return;
    this.clearReconnectTimer();
    const attempt = ++this.generation;
    this.id = null;
    this.announcedDir = null;
    this.forgetLine();
    this.input.clear();
    this.ackPending = 0;
    this.patch({ status: 'connecting', stage: 'connecting', prompt: null, closed: null, log: [], reconnect: null, gaveUp: null });
    const current = () => attempt === this.generation && !this.disposed;

    const events = new Channel<SessionEvent>();
    events.onmessage = (message) => {
      if (!current()) return;
      const event = parseEvent(message);
      if (event) this.onEvent(event);
    };
    const output = new Channel<Uint8Array>();
    output.onmessage = (bytes) => this.onOutput(bytes, current);
    // What an older connection still sends is stale.
    this.closeChannels();
    this.channels = [events as Channel<unknown>, output as Channel<unknown>];

    const runStartup = this.runStartup;
    this.runStartup = false;
    const adopted = this.adopted;
    this.adopted = null;
    if (adopted !== null) {
      try {
        await api.sessionAttach(adopted, events, output);
        if (!current()) {
          api.sessionClose(adopted).catch(() => {});
          return;
        }
        this.id = adopted;
        // The shell was running all along: no `connected` comes for it again.
        this.onConnected();
        return;
      } catch {
        // It ended meanwhile: the tab opens a new one as any other reopened tab.
        if (!current()) return;
      }
    }
    try {
      const { cols, rows } = this.term;
      const id = this.isLocal
        ? await api.localTerminal(cols, rows, events, output)
        : await api.sessionOpen(this.hostId, cols, rows, runStartup, events, output);
      if (!current()) {
        api.sessionClose(id).catch(() => {});
        return;
      }
      this.id = id;
      // `connected` may have come before the answer: the tab changes once
      // more, so whoever follows the tabs (the kept tabs) sees the session.
      this.patch({});
      this.flushAck();
    } catch (error) {
      if (!current()) return;
      this.onClosed({ type: 'closed', reason: 'failed', exit_status: null, error: toAppError(error) });
    }
  }

  private onOutput(bytes: Uint8Array, current: () => boolean): void {
    this.outputAt = Date.now();
    this.runs.output();
    if (!current() || this.disposed) return;
    // Through the page's one pump, which hands every widget its output in
    // pieces, in order, and never lets one hold the page for long; joining
    // messages here first would only copy every byte once more. Bytes are
    // acknowledged once parsed.
    outputPump.push(this.sink, bytes, () => {
      if (this.disposed || !current()) return;
      this.ack(bytes.length);
      for (const feature of this.features) feature.output?.(bytes);
      // Last: the features that hook by tab (a shared tab's share) take the output.
      contributeOutput(this.tabId, bytes);
    });
  }

  // Our own notes and banners go through the widget's queue too, so they land
  // after the output that came before them; they are not acknowledged.
  private drawText(text: string): void {
    if (!this.disposed) outputPump.push(this.sink, text);
  }

  private ack(n: number): void {
    this.ackPending += n;
    if (!this.ackTimer) this.ackTimer = setTimeout(() => this.flushAck(), ACK_DELAY_MS);
  }

  private flushAck(): void {
    if (this.ackTimer) clearTimeout(this.ackTimer);
    this.ackTimer = null;
    if (this.id === null || this.ackPending === 0) return;
    api.sessionAck(this.id, this.ackPending).catch(() => {});
    this.ackPending = 0;
  }

  onInput(data: string): void {
    const tab = this.tab();
    if (!tab || this.disposed) return;
    if (tab.status === 'closed') {
      if (data === '\r' && !tab.prompt) void this.reconnect();
      return;
    }
    if (tab.status !== 'connected') return;
    if (tabHasKeyboard(this.tabId)) {
      for (const feature of this.features) feature.typed?.(data);
      this.echoDue = true;
      this.type(pressedKeys(data));
    } else {
      this.forgetLine();
      const now = Date.now();
      if (now - this.heldBackAt >= HELD_NOTICE_MS) {
        this.heldBackAt = now;
        useUi.getState().toast('info', tr('share.held_back'));
      }
    }
  }

  type(text: TypedText): void {
    if (this.tab()?.status !== 'connected') return;
    this.input.push(text);
  }

  // Whether typed or pasted text is still on its way to the back end.
  get inputWaiting(): boolean {
    return this.input.waiting;
  }

  private systemKey(event: KeyboardEvent): boolean {
    if (event.type !== 'keydown' || !event.ctrlKey || event.altKey || event.metaKey) return true;
    const key = event.key.toLowerCase();
    if (key === 'c' && this.term.hasSelection()) {
      writeClipboard(this.term.getSelection());
      this.term.clearSelection();
      event.preventDefault();
      return false;
    }
    if (key === 'v') return false;
    return true;
  }

  private onEvent(event: SessionEvent): void {
    this.takeEvent(event);
    if (event.type === 'closed' || this.disposed) return;
    for (const feature of this.features) feature.event?.(event);
  }

  private takeEvent(event: SessionEvent): void {
    switch (event.type) {
      case 'stage':
        this.patch({ stage: event.stage });
        return;
      case 'prompt':
        this.patch({ prompt: { id: event.id, prompt: event.prompt } });
        return;
      case 'log': {
        const tab = this.tab();
        if (tab) this.patch({ log: [...tab.log, { at: Date.now(), entry: event.entry }] });
        return;
      }
      case 'banner': {
        // The server's text, not its controls: escapes show as text.
        this.drawText(visibleText(event.text).replace(/\r?\n/g, '\r\n'));
        return;
      }
      case 'connected':
        this.onConnected();
        return;
      case 'closed':
        this.onClosed(event);
        return;
      default:
        return;
    }
  }

  private onConnected(): void {
    const endsSeries = this.retries > 0;
    this.connectedAt = Date.now();
    this.retries = 0;
    this.patch({ status: 'connected', stage: null, prompt: null, everConnected: true });
    if (endsSeries) this.note(tr('term.reconnected'));
    if (this.id !== null) api.sessionResize(this.id, this.term.cols, this.term.rows).catch(() => {});
    if (useUi.getState().active === this.tabId) this.focus();
    this.runs.connected(this.connectedAt);
  }

  // A closed event, or a failed open reported as one with the error the call rejected with.
  private onClosed(event: Omit<Extract<SessionEvent, { type: 'closed' }>, 'error'> & { error: AppError | null }): void {
    const wasConnected = this.tab()?.status === 'connected';
    contributeSessionClosed(this.tabId);
    for (const feature of this.features) feature.sessionClosed?.();
    this.id = null;
    this.input.clear();
    this.forgetLine();
    const tab = this.tab();
    if (event.reason === 'exited' && !tab?.editor && Date.now() - this.connectedAt > QUICK_EXIT_MS && this.connectedAt > 0) {
      disposeHook?.(this.tabId);
      return;
    }
    if (event.reason === 'exited') {
      const status = event.exit_status;
      this.note(status ? tr('term.ended.status', { status }) : tr('term.ended'));
    } else if (event.reason === 'lost') {
      this.note(tr('term.lost'));
    }
    this.patch({
      status: 'closed',
      stage: null,
      prompt: null,
      closed: { reason: event.reason, exit_status: event.exit_status, error: event.error, at: Date.now() },
    });
    const code = event.error && typeof event.error === 'object' ? (event.error as { code?: unknown }).code : null;
    const qualifies =
      (event.reason === 'lost' && wasConnected) ||
      (event.reason === 'failed' &&
        this.retries > 0 &&
        (event.error === null || (typeof code === 'string' && TRANSIENT_CODES.has(code))));
    if (useSettings.getState().autoReconnect && qualifies) this.scheduleReconnect();
    else this.retries = 0;
  }

  private scheduleReconnect(): void {
    if (!useNetwork.getState().online) {
      this.patch({ reconnect: { attempt: this.retries + 1, at: 0, network: true } });
      return;
    }
    if (this.retries >= reconnectDelays.length) {
      this.patch({ reconnect: null, gaveUp: this.retries });
      this.retries = 0;
      return;
    }
    const delay = reconnectDelays[this.retries] * 1000;
    this.retries += 1;
    this.patch({ reconnect: { attempt: this.retries, at: Date.now() + delay, network: false } });
    this.clearReconnectTimer();
    this.reconnectTimer = setTimeout(() => void this.connect(), delay);
  }

  networkChanged(online: boolean): void {
    if (this.disposed) return;
    const tab = this.tab();
    if (!tab) return;
    if (tab.status === 'connected' && this.id !== null) {
      const attempt = this.generation;
      this.patch({ checking: true });
      api
        .sessionCheck(this.id)
        .catch(() => false)
        .then(() => {
          if (attempt === this.generation && !this.disposed) this.patch({ checking: false });
        });
      return;
    }
    if (online && tab.reconnect?.network) void this.reconnect();
  }

  reconnect(): Promise<void> {
    this.retries = 0;
    return this.connect();
  }

  stopReconnecting(): void {
    this.clearReconnectTimer();
    this.retries = 0;
    this.patch({ reconnect: null });
  }

  cancelConnecting(): void {
    if (this.id !== null) api.sessionClose(this.id).catch(() => {});
  }

  reply(reply: PromptReply): void {
    const tab = this.tab();
    if (!tab?.prompt || this.id === null) return;
    const promptId = tab.prompt.id;
    this.patch({ prompt: null });
    api.sessionReply(this.id, promptId, reply).catch(() => {});
  }

  insert(text: string): void {
    if (this.tab()?.status !== 'connected') return;
    for (const feature of this.features) feature.inserted?.();
    pasteLines(this, text);
    this.focus();
  }

  // Every paste reaches the shell through here, through the typed-text gate
  // first: the clipboard's (as `clipboardText`), and the app's own (a
  // snippet's, a drop's, a suggestion's, as `typedLines`).
  paste(text: TypedText): void {
    if (!this.disposed) this.term.paste(text);
  }

  // The clipboard's paste is taken before the widget's own handler, which
  // would pass the text on as it stands.
  private takePastes(): void {
    this.term.element?.addEventListener(
      'paste',
      (event) => {
        event.preventDefault();
        event.stopPropagation();
        const text = event.clipboardData?.getData('text/plain');
        if (text) this.paste(clipboardText(text));
      },
      true,
    );
  }

  run(script: string): void {
    this.runs.run(script);
  }

  forgetLine(): void {
    for (const feature of this.features) feature.forgetLine?.();
  }

  clear(): void {
    if (!this.disposed) this.term.clear();
  }

  async workingDirectory(): Promise<string | null> {
    const id = this.liveSessionId;
    if (id === null) return null;
    try {
      const dir = await api.sessionCwd(id);
      if (typeof dir === 'string' && dir !== '') return dir;
    } catch {
      // The shell's own announcement is the fallback.
    }
    return this.announcedDir;
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.clearReconnectTimer();
    if (this.ackTimer) clearTimeout(this.ackTimer);
    this.ackTimer = null;
    this.runs.dispose();
    if (this.id !== null) api.sessionClose(this.id).catch(() => {});
    this.id = null;
    for (const feature of this.features) feature.dispose?.();
    this.links.dispose();
    this.detachTextInput?.();
    outputPump.drop(this.sink);
    this.closeChannels();
    this.term.dispose();
  }
}

// The registry disposes a tab whose shell its user ended; set by the registry so
// that the controller does not import it back.
let disposeHook: ((tabId: string) => void) | null = null;
export function setDisposeHook(hook: (tabId: string) => void): void {
  disposeHook = hook;
}

function writeClipboard(text: string): void {
  try {
    navigator.clipboard?.writeText(text).catch(() => {});
  } catch {
    // No clipboard in this context.
  }
}
