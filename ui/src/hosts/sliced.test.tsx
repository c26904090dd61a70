import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { $, render } from '../test/render';
import { useReach, useSliced } from './sliced';

function Shown({ total, query }: { total: number; query: string }) {
  return <output>{useSliced(total, query, 2, 3)}</output>;
}
const shown = () => Number($('output').textContent);
const nextTask = () => act(() => vi.advanceTimersByTime(0));

describe('drawing a long list in slices', () => {
  afterEach(() => vi.useRealTimers());

  it('draws a first slice, then a slice per task up to the end, and starts over for a new query', async () => {
    vi.useFakeTimers();
    const view = await render(<Shown total={9} query="a" />);
    expect(shown()).toBe(2);
    nextTask();
    expect(shown()).toBe(5);
    nextTask();
    nextTask();
    expect(shown()).toBe(9);
    nextTask();
    expect(shown()).toBe(9);

    // A new query starts again from the first slice.
    await view.rerender(<Shown total={9} query="ab" />);
    expect(shown()).toBe(2);
    // A short list is drawn whole at once.
    await view.rerender(<Shown total={1} query="abc" />);
    expect(shown()).toBe(1);
  });
});

// The page lays nothing out here: a stand-in observer says when the list's end
// is within reach of the view, as the browser's would.
const observers: { report(seen: boolean): void; live: boolean }[] = [];
class EndObserver {
  live = true;
  target: Element | null = null;
  constructor(private readonly seen: (entries: { isIntersecting: boolean; target: Element }[]) => void) {
    observers.push(this);
  }
  observe(target: Element) {
    this.target = target;
  }
  disconnect() {
    this.live = false;
  }
  report(seen: boolean) {
    act(() => this.seen([{ isIntersecting: seen, target: this.target! }]));
  }
}
const endSeen = (seen: boolean) =>
  observers
    .filter((o) => o.live)
    .at(-1)!
    .report(seen);

function Reached({ total, query }: { total: number; query: string }) {
  const [reach, end] = useReach(query, 2, 3);
  const drawn = Math.min(total, reach);
  return (
    <>
      <output>{drawn}</output>
      {drawn < total && <i ref={end} />}
    </>
  );
}

describe('drawing as far down a long list as the view reaches', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    observers.length = 0;
  });

  it('draws more only while the end is in reach, stops at the end, and starts over for a new query', async () => {
    vi.stubGlobal('IntersectionObserver', EndObserver);
    const view = await render(<Reached total={9} query="a" />);
    expect(shown()).toBe(2);
    endSeen(false);
    expect(shown()).toBe(2);
    endSeen(true);
    expect(shown()).toBe(5);
    // Still in reach after that slice: the next one follows, up to the end,
    // where nothing is watched any more.
    endSeen(true);
    endSeen(true);
    expect(shown()).toBe(9);
    expect(observers.some((o) => o.live)).toBe(false);

    await view.rerender(<Reached total={9} query="ab" />);
    expect(shown()).toBe(2);
  });
});
