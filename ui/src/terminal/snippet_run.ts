// Snippet runs in a tab: a script the tab opened with is typed once the shell
// listens, and a run is done when the output pauses behind a prompt sign.
import type { Terminal } from '@xterm/xterm';
import type { TabState } from '../stores/ui';
import { typeAndRun, type TypedText } from './typed_text';

export const RUN_QUIET_MS = 700;
export const RUN_SETTLE_MS = 300;
export const RUN_DEADLINE_MS = 3000;
// A prompt sign at the end of the cursor line, with at most one blank after it.
const PROMPT_END = /[$#%>❯]\s?$/u;

type Timer = ReturnType<typeof setTimeout>;

// What a run needs of its tab's controller.
export interface RunHost {
  readonly term: Terminal;
  tab(): TabState | undefined;
  patch(fields: Partial<TabState>): void;
  type(text: TypedText): void;
  focus(): void;
  forgetLine(): void;
}

export class SnippetRuns {
  private readonly host: RunHost;
  // The script the tab opened with, until it is typed.
  private pending: string | null;
  private connectedAt = 0;
  private quietTimer: Timer | null = null;
  private readyTimer: Timer | null = null;
  private disposed = false;

  constructor(host: RunHost, pending: string | null) {
    this.host = host;
    this.pending = pending;
  }

  run(script: string): void {
    if (this.host.tab()?.status !== 'connected') return;
    this.host.forgetLine();
    this.host.patch({ runState: 'running' });
    typeAndRun(this.host, script);
    this.activity();
    this.host.focus();
  }

  // Output came, before the widget has parsed it.
  output(): void {
    this.activity();
    if (this.pending !== null && this.host.tab()?.status === 'connected') this.whenListening(true);
  }

  connected(at: number): void {
    this.connectedAt = at;
    if (this.pending !== null) this.whenListening(false);
  }

  dispose(): void {
    this.disposed = true;
    for (const timer of [this.quietTimer, this.readyTimer]) if (timer) clearTimeout(timer);
  }

  // The text of the cursor's line up to the cursor.
  private cursorLineText(): string {
    const buffer = this.host.term.buffer.active;
    const line = buffer.getLine(buffer.baseY + buffer.cursorY);
    return line ? line.translateToString(false, 0, buffer.cursorX) : '';
  }

  private activity(): void {
    if (this.host.tab()?.runState !== 'running') return;
    if (this.quietTimer) clearTimeout(this.quietTimer);
    this.quietTimer = setTimeout(() => {
      this.quietTimer = null;
      if (this.disposed || this.host.tab()?.runState !== 'running') return;
      if (PROMPT_END.test(this.cursorLineText().replace(/ +$/, ''))) {
        this.host.patch({ runState: 'done' });
      } else {
        this.activity();
      }
    }, RUN_QUIET_MS);
  }

  private whenListening(fromOutput: boolean): void {
    if (this.readyTimer) clearTimeout(this.readyTimer);
    const left = RUN_DEADLINE_MS - (Date.now() - this.connectedAt);
    if (fromOutput) {
      this.readyTimer = setTimeout(
        () => {
          this.readyTimer = null;
          const script = this.pending;
          if (script === null || this.disposed) return;
          this.pending = null;
          this.run(script);
        },
        Math.max(0, Math.min(RUN_SETTLE_MS, left)),
      );
    } else {
      this.readyTimer = setTimeout(() => this.whenListening(true), Math.max(0, left));
    }
  }
}
