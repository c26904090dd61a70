// What is typed into a tab on its way to the shell: one write in flight at a
// time, and what comes meanwhile goes in the next.
import { api } from '../api';
import { typedJoin, typedSlice, type TypedText } from './typed_text';

// The most text one write carries: a large paste goes as a run of writes,
// each sent once the back end has taken the one before, so neither side
// holds the whole of it in one message.
export const WRITE_PIECE = 65536;

// The start of `input` that one write takes: at most WRITE_PIECE code units,
// never ending between the two halves of a surrogate pair.
export function nextPiece(input: TypedText): TypedText {
  if (input.length <= WRITE_PIECE) return input;
  const last = input.charCodeAt(WRITE_PIECE - 1);
  return typedSlice(input, 0, last >= 0xd800 && last <= 0xdbff ? WRITE_PIECE - 1 : WRITE_PIECE);
}

export class InputQueue {
  private queued = typedJoin();
  private writing = false;
  // The open session's id, read before each write; null stops the writes.
  private readonly sessionId: () => number | null;

  constructor(sessionId: () => number | null) {
    this.sessionId = sessionId;
  }

  push(text: TypedText): void {
    this.queued = typedJoin(this.queued, text);
    if (!this.writing) void this.flush();
  }

  clear(): void {
    this.queued = typedJoin();
  }

  // Whether some of what was pushed has not been taken by the back end yet.
  get waiting(): boolean {
    return this.writing || this.queued !== '';
  }

  private async flush(): Promise<void> {
    this.writing = true;
    try {
      for (let id = this.sessionId(); this.queued !== '' && id !== null; id = this.sessionId()) {
        const text = nextPiece(this.queued);
        this.queued = typedSlice(this.queued, text.length);
        try {
          await api.sessionWrite(id, text);
        } catch {
          // The shell did not take it; what was queued behind it goes too.
          this.queued = typedJoin();
          break;
        }
      }
    } finally {
      this.writing = false;
    }
  }
}
