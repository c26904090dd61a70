// Every tab's output reaches its widget through this one pump. A widget
// parses what it is handed in slices of its own, one task per widget per
// turn, and each output message whole: with many tabs streaming, the page's
// event loop ran a task per tab between any two other things, and an answer,
// an event or a key's echo waited behind all of them. The pump hands the
// widgets their output a piece at a time and one widget at a time, and moves
// on to the next widget once one has had a short turn, so whatever else waits
// runs within a few milliseconds.

// What the pump writes to: a widget's write, whose callback comes once the
// piece is parsed.
export interface OutputSink {
  write(data: string | Uint8Array, parsed: () => void): void;
}

// A piece a widget parses in a millisecond or two, while other widgets wait.
// A widget alone with output waiting takes its message whole: the widget
// still yields to drawing on its own clock, and cutting a flood into pieces
// only added a parse, a callback and a frame's worth of bookkeeping per piece.
export const PIECE_BYTES = 16 * 1024;
// How long one widget goes on before the next gets its turn.
export const TURN_MS = 8;
// Small messages waiting together for one widget go in one write of up to
// this much (up to PIECE_BYTES while others wait): a local shell's output
// comes a PTY read (about 4 KiB) a message, and each write costs the widget
// a turn of its own loop and a callback, which held a streaming tab to half
// the rate of the same bytes written in large pieces. Copying them into one
// buffer costs far less.
export const JOIN_BYTES = 256 * 1024;

// Runs a function in a task of its own, soon.
export type Hop = (run: () => void) => void;

// A widget starts parsing what it is handed in a timer of its own when it has
// nothing else in hand, and a timer set from inside a chain of timers waits
// at least 4 ms: handing on from inside the last widget's callback (itself a
// timer's) made every turn, and every write of a flood, wait that long. A
// message task is no timer, so the widget's timer set from it runs at once.
function messageHop(): Hop {
  if (typeof MessageChannel === 'undefined') return (run) => setTimeout(run, 0);
  const channel = new MessageChannel();
  const waiting: (() => void)[] = [];
  channel.port1.onmessage = () => waiting.shift()?.();
  return (run) => {
    waiting.push(run);
    channel.port2.postMessage(null);
  };
}

interface Queued {
  data: string | Uint8Array;
  offset: number;
  // Once the whole of `data` is parsed.
  parsed?: () => void;
}

export class OutputPump {
  // Widgets with output waiting, in turn order.
  private readonly waiting = new Map<OutputSink, Queued[]>();
  private current: OutputSink | null = null;
  private turnStart: number | null = null;
  // Set while a turn's end waits for its hop to the next write.
  private hopping = false;

  constructor(
    private readonly now: () => number = () => performance.now(),
    private readonly hop: Hop = messageHop(),
  ) {}

  // In order per widget: after everything pushed for it before.
  push(sink: OutputSink, data: string | Uint8Array, parsed?: () => void): void {
    const queue = this.waiting.get(sink);
    if (queue) queue.push({ data, offset: 0, parsed });
    else this.waiting.set(sink, [{ data, offset: 0, parsed }]);
    if (this.current === null && !this.hopping) this.next(sink);
  }

  // A widget that is going away: what waits for it is dropped.
  drop(sink: OutputSink): void {
    this.waiting.delete(sink);
    if (this.current === sink) {
      this.current = null;
      this.next(null);
    }
  }

  private next(sink: OutputSink | null): void {
    const chosen = sink ?? this.waiting.keys().next().value ?? null;
    this.current = chosen;
    if (chosen === null) return;
    const queue = this.waiting.get(chosen)!;
    const item = queue[0];
    const joined = this.joinable(queue);
    if (joined.length > 1) {
      const total = joined.reduce((n, q) => n + q.data.length, 0);
      const buffer = new Uint8Array(total);
      let at = 0;
      for (const q of joined) {
        buffer.set(q.data as Uint8Array, at);
        at += q.data.length;
      }
      chosen.write(buffer, () => this.parsed(chosen, joined));
      return;
    }
    const size = this.waiting.size > 1 ? PIECE_BYTES : Infinity;
    const whole = typeof item.data === 'string' || item.data.length - item.offset <= size;
    const piece = typeof item.data === 'string' ? item.data : item.data.subarray(item.offset, item.offset + size);
    item.offset += piece.length;
    chosen.write(piece, () => this.parsed(chosen, whole ? [item] : []));
  }

  // The whole byte messages at the head of the queue that fit one write together.
  private joinable(queue: Queued[]): Queued[] {
    const limit = this.waiting.size > 1 ? PIECE_BYTES : JOIN_BYTES;
    const out: Queued[] = [];
    let total = 0;
    for (const q of queue) {
      if (typeof q.data === 'string' || q.offset > 0 || total + q.data.length > limit) break;
      out.push(q);
      total += q.data.length;
    }
    return out;
  }

  private parsed(sink: OutputSink, finished: Queued[]): void {
    if (this.current !== sink) return;
    const queue = this.waiting.get(sink);
    if (queue) {
      queue.splice(0, finished.length);
      if (queue.length === 0) this.waiting.delete(sink);
    }
    // A callback may push more, or drop this very widget.
    for (const q of finished) q.parsed?.();
    if (this.current !== sink) return;
    const now = this.now();
    this.turnStart ??= now;
    if (this.waiting.has(sink) && (now - this.turnStart < TURN_MS || this.waiting.size === 1)) {
      // A widget alone keeps its turn: written from inside its callback, it
      // goes on in the parse loop it is in (which yields to the page on its
      // own clock), as a widget fed directly does, instead of a hop and a
      // fresh timer for every write of a flood.
      if (this.waiting.size === 1) this.turnStart = now;
      this.next(sink);
      return;
    }
    // The turn is over: this widget goes to the back of the line, and the
    // next write is made from a task of its own.
    this.turnStart = null;
    const rest = this.waiting.get(sink);
    if (rest) {
      this.waiting.delete(sink);
      this.waiting.set(sink, rest);
    }
    this.current = null;
    if (this.waiting.size === 0) return;
    this.hopping = true;
    this.hop(() => {
      this.hopping = false;
      if (this.current === null) this.next(null);
    });
  }
}

// The page's one pump.
export const outputPump = new OutputPump();
