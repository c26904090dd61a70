import { describe, expect, it } from 'vitest';
import { JOIN_BYTES, OutputPump, PIECE_BYTES, TURN_MS, type OutputSink } from './output_pump';

// Widgets that note what they are handed and parse it when the test says,
// each piece taking `costMs` on the pump's clock.
function rig(costMs: number) {
  let clock = 0;
  const log: string[] = [];
  const inFlight: (() => void)[] = [];
  // Tasks the pump hands on through, run once nothing is being parsed.
  const hops: (() => void)[] = [];
  const pump = new OutputPump(
    () => clock,
    (next) => hops.push(next),
  );
  let mostAtOnce = 0;
  const sink = (name: string): OutputSink => ({
    write(data, parsed) {
      log.push(`${name}:${typeof data === 'string' ? data : data.length}`);
      inFlight.push(() => {
        clock += costMs;
        parsed();
      });
      mostAtOnce = Math.max(mostAtOnce, inFlight.length);
    },
  });
  // Parses until nothing is handed over any more (bounded).
  const run = () => {
    for (let i = 0; i < 1000 && inFlight.length + hops.length > 0; i += 1) (inFlight.shift() ?? hops.shift())!();
  };
  const step = () => inFlight.shift()!();
  return { pump, log, sink, run, step, hops, mostAtOnce: () => mostAtOnce };
}

const bytes = (n: number) => new Uint8Array(n);

describe('the output pump', () => {
  it('hands a widget alone its messages whole, in order, and pieces once another waits', () => {
    const { pump, log, sink, run } = rig(1);
    const a = sink('a');
    const b = sink('b');
    const done: string[] = [];
    pump.push(a, bytes(PIECE_BYTES * 3), () => done.push('first'));
    pump.push(a, 'note', () => done.push('note'));
    pump.push(a, bytes(PIECE_BYTES * 2 + 5), () => done.push('third'));
    run();
    expect(log).toEqual([`a:${PIECE_BYTES * 3}`, 'a:note', `a:${PIECE_BYTES * 2 + 5}`]);
    expect(done).toEqual(['first', 'note', 'third']);

    // While a's message is being parsed, b's output comes: from then on a
    // gets pieces, so that b waits for little; b, alone by its turn, does not.
    log.length = 0;
    pump.push(a, bytes(PIECE_BYTES * 2));
    pump.push(a, bytes(PIECE_BYTES * 2 + 5), () => done.push('a again'));
    pump.push(b, bytes(PIECE_BYTES + 1));
    run();
    expect(log).toEqual([`a:${PIECE_BYTES * 2}`, `a:${PIECE_BYTES}`, `a:${PIECE_BYTES}`, 'a:5', `b:${PIECE_BYTES + 1}`]);
    expect(done.at(-1)).toBe('a again');
  });

  it('gives the next widget its turn once one has had TURN_MS, one write at a time', () => {
    const { pump, log, sink, run, mostAtOnce } = rig(TURN_MS / 2);
    const a = sink('a');
    const b = sink('b');
    const c = sink('c');
    // While c's line is parsed, a and b both have output waiting.
    pump.push(c, 'line');
    pump.push(a, bytes(PIECE_BYTES * 6));
    pump.push(b, bytes(PIECE_BYTES * 3));
    run();
    const who = log.map((entry) => entry[0]).join('');
    // Each turn is the first piece plus what fits in TURN_MS after it; the
    // widget left alone takes the rest of its message whole.
    expect(who).toBe('caaabbba');
    expect(log.at(-1)).toBe(`a:${PIECE_BYTES * 3}`);
    expect(mostAtOnce()).toBe(1);
  });

  it('joins small messages waiting together into one write, within the bound, never across text', () => {
    const { pump, log, sink, run } = rig(1);
    const a = sink('a');
    const b = sink('b');
    const done: number[] = [];
    const seen: number[][] = [];
    const watched: OutputSink = {
      write(data, parsed) {
        if (typeof data !== 'string') seen.push([...data.subarray(0, 3)]);
        a.write(data, parsed);
      },
    };
    const small = (n: number, mark: number) => new Uint8Array(4096).fill(mark).subarray(0, n);
    // The first goes at once; what comes while it is parsed waits and is joined.
    pump.push(watched, small(4096, 1), () => done.push(1));
    for (let i = 2; i <= 4; i += 1) pump.push(watched, small(4096, i), () => done.push(i));
    pump.push(watched, 'note', () => done.push(0));
    pump.push(watched, small(10, 5), () => done.push(5));
    run();
    expect(log).toEqual(['a:4096', 'a:12288', 'a:note', 'a:10']);
    expect(seen[1]).toEqual([2, 2, 2]);
    expect(done).toEqual([1, 2, 3, 4, 0, 5]);

    // Alone, up to JOIN_BYTES in one write; with another widget waiting, up to a piece.
    log.length = 0;
    const count = JOIN_BYTES / 4096 + 2;
    pump.push(a, bytes(1));
    for (let i = 0; i < count; i += 1) pump.push(a, bytes(4096));
    run();
    expect(log).toEqual(['a:1', `a:${JOIN_BYTES}`, 'a:8192']);
    log.length = 0;
    pump.push(a, bytes(1));
    for (let i = 0; i < 8; i += 1) pump.push(a, bytes(4096));
    pump.push(b, bytes(1));
    run();
    expect(log.slice(0, 2)).toEqual(['a:1', `a:${PIECE_BYTES}`]);
  });

  it('makes the write after a turn from a task of its own, not inside the last callback', () => {
    const { pump, log, sink, step, hops } = rig(TURN_MS);
    const a = sink('a');
    const b = sink('b');
    pump.push(a, bytes(PIECE_BYTES * 2));
    pump.push(b, bytes(10));
    step();
    expect(log).toEqual([`a:${PIECE_BYTES * 2}`]);
    expect(hops).toHaveLength(1);
    // Output that comes meanwhile waits for the same hop.
    pump.push(a, 'late');
    expect(log).toHaveLength(1);
    hops.shift()!();
    expect(log).toEqual([`a:${PIECE_BYTES * 2}`, 'b:10']);
  });

  it('keeps writing a widget alone from inside its callback, past TURN_MS, until another waits', () => {
    const { pump, log, sink, step, hops } = rig(TURN_MS * 2);
    const a = sink('a');
    const b = sink('b');
    pump.push(a, 'one');
    pump.push(a, 'two');
    pump.push(a, 'three');
    step();
    step();
    // Each write outlasts a turn, yet nothing hops while a is alone.
    expect(log).toEqual(['a:one', 'a:two', 'a:three']);
    expect(hops).toHaveLength(0);
    pump.push(a, 'four');
    pump.push(b, 'other');
    step();
    // Once b waits, a's turn ends and the next write hops.
    expect(log).toEqual(['a:one', 'a:two', 'a:three']);
    expect(hops).toHaveLength(1);
    hops.shift()!();
    expect(log.at(-1)).toBe('b:other');
  });

  it('writes a dropped widget nothing more and goes on with the others', () => {
    const { pump, log, sink, run } = rig(TURN_MS);
    const a = sink('a');
    const b = sink('b');
    pump.push(a, bytes(PIECE_BYTES * 4));
    pump.push(a, 'more');
    pump.push(b, bytes(10));
    pump.drop(a);
    run();
    expect(log).toEqual([`a:${PIECE_BYTES * 4}`, 'b:10']);
  });
});
