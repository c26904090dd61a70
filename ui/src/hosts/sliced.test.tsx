import { act } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { $, render } from '../test/render';
import { useSliced } from './sliced';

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
