import { afterEach, describe, expect, it, vi } from 'vitest';
import { dropTarget, startDrag, useDrag } from './drag';

// Elements "under the pointer" by x: the layout engine of this test.
function layout(byX: Record<number, Element>) {
  vi.spyOn(document, 'elementFromPoint').mockImplementation((x) => byX[x] ?? null);
}
const at = (type: string, x: number, init: MouseEventInit = {}) =>
  window.dispatchEvent(new MouseEvent(type, { clientX: x, clientY: 0, bubbles: true, cancelable: true, ...init }));

afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

function scene() {
  const group = document.createElement('div');
  const card = document.createElement('div');
  group.append(card);
  document.body.append(group);
  const dropped = vi.fn();
  dropTarget({ key: 'hosts:g1', accepts: (p: { kind: string }) => p.kind === 'host', drop: dropped })(group);
  dropTarget({ key: 'card', accepts: () => false, drop: () => {} })(card);
  layout({ 50: card, 90: document.body });
  return { dropped, card };
}

describe('startDrag', () => {
  it('a 4 px movement is an ordinary click', () => {
    const { dropped, card } = scene();
    const options = { onStart: vi.fn(), onEnd: vi.fn(), label: 'host' };
    startDrag({ button: 0, clientX: 46, clientY: 0 }, { kind: 'host' }, options);
    at('mousemove', 50);
    at('mouseup', 50);
    const clicked = vi.fn();
    card.addEventListener('click', clicked);
    card.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(clicked).toHaveBeenCalled();
    expect(options.onStart).not.toHaveBeenCalled();
    expect(options.onEnd).not.toHaveBeenCalled();
    expect(dropped).not.toHaveBeenCalled();
    expect(document.querySelector('.drag-ghost')).toBeNull();
  });

  it('drops on the accepting ancestor and swallows the click of the release', async () => {
    const { dropped, card } = scene();
    const onEnd = vi.fn();
    startDrag({ button: 0, clientX: 0, clientY: 0 }, { kind: 'host' }, { label: 'web-1', onEnd });
    at('mousemove', 50);
    expect(useDrag.getState()).toEqual({ payload: { kind: 'host' }, over: 'hosts:g1' });
    expect(document.querySelector('.drag-ghost')?.textContent).toBe('web-1');
    expect(document.documentElement.classList.contains('dragging')).toBe(true);
    at('mouseup', 50);
    const clicked = vi.fn();
    card.addEventListener('click', clicked);
    card.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(clicked).not.toHaveBeenCalled();
    expect(dropped).toHaveBeenCalledWith({ kind: 'host' });
    expect(onEnd).toHaveBeenCalledWith(true);
    expect(useDrag.getState()).toEqual({ payload: null, over: null });
    expect(document.querySelector('.drag-ghost')).toBeNull();
    await new Promise((resolve) => setTimeout(resolve, 0));
    card.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['released over nothing that accepts', () => at('mouseup', 90)],
    ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', cancelable: true }))],
    ['the window losing focus', () => window.dispatchEvent(new Event('blur'))],
  ])('%s: nothing is dropped', (_name, finish) => {
    const { dropped } = scene();
    const onEnd = vi.fn();
    const dialogSaw = vi.fn();
    document.body.addEventListener('keydown', dialogSaw);
    startDrag({ button: 0, clientX: 0, clientY: 0 }, { kind: 'host' }, { onEnd });
    at('mousemove', 50);
    finish();
    expect(dropped).not.toHaveBeenCalled();
    expect(onEnd).toHaveBeenCalledWith(false);
    expect(dialogSaw).not.toHaveBeenCalled();
  });

  it('ignores a press of another button', () => {
    const onStart = vi.fn();
    startDrag({ button: 2, clientX: 0, clientY: 0 }, {}, { onStart });
    at('mousemove', 50);
    expect(onStart).not.toHaveBeenCalled();
  });
});
