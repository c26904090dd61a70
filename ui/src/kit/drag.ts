import { create } from 'zustand';

// In-app drag and drop: a primary press becomes a drag only after the pointer
// has moved 5 px, and the release drops on the accepting target under it.

export interface DropTarget<P = unknown> {
  key: string;
  accepts(payload: P): boolean;
  drop(payload: P): void;
}

export interface DragState {
  payload: unknown;
  over: string | null;
}

export const useDrag = create<DragState>()(() => ({ payload: null, over: null }));

// A target goes with its element.
const registry = new WeakMap<Element, DropTarget<never>>();

export function dropTarget<P>(target: DropTarget<P>): (element: Element | null) => void {
  return (element) => {
    if (element) registry.set(element, target as DropTarget<never>);
  };
}

export function findDropTarget<P>(x: number, y: number, payload: P): DropTarget<P> | undefined {
  let element: Element | null = document.elementFromPoint(x, y);
  while (element) {
    const target = registry.get(element) as DropTarget<P> | undefined;
    if (target?.accepts(payload)) return target;
    element = element.parentElement;
  }
  return undefined;
}

export interface DragOptions {
  label?: string;
  onStart?(): void;
  onMove?(x: number, y: number): void;
  onEnd?(dropped: boolean): void;
}

const THRESHOLD_PX = 5;

export function startDrag<P>(press: { button: number; clientX: number; clientY: number }, payload: P, options: DragOptions = {}) {
  if (press.button !== 0) return;
  const startX = press.clientX;
  const startY = press.clientY;
  let started = false;
  let ghost: HTMLElement | null = null;

  const onMove = (event: MouseEvent) => {
    if (!started) {
      if (Math.hypot(event.clientX - startX, event.clientY - startY) < THRESHOLD_PX) return;
      started = true;
      window.getSelection()?.removeAllRanges();
      document.documentElement.classList.add('dragging');
      if (options.label) {
        ghost = document.createElement('div');
        ghost.className = 'drag-ghost';
        ghost.textContent = options.label;
        document.body.append(ghost);
      }
      useDrag.setState({ payload, over: null });
      options.onStart?.();
    }
    event.preventDefault();
    if (ghost) ghost.style.transform = `translate(${event.clientX + 12}px, ${event.clientY + 10}px)`;
    const key = findDropTarget(event.clientX, event.clientY, payload)?.key ?? null;
    if (key !== useDrag.getState().over) useDrag.setState({ over: key });
    options.onMove?.(event.clientX, event.clientY);
  };
  const onUp = (event: MouseEvent) => end({ x: event.clientX, y: event.clientY });
  const onKey = (event: KeyboardEvent) => {
    if (!started || event.key !== 'Escape') return;
    // No dialog or menu sees the Escape that cancels a drag.
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
    end(null);
  };
  const onBlur = () => end(null);

  function end(at: { x: number; y: number } | null) {
    window.removeEventListener('mousemove', onMove, true);
    window.removeEventListener('mouseup', onUp, true);
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('blur', onBlur);
    if (!started) return;
    ghost?.remove();
    document.documentElement.classList.remove('dragging');
    useDrag.setState({ payload: null, over: null });
    // The release's own click must not also activate what lies under it.
    const swallow = (event: MouseEvent) => {
      event.stopPropagation();
      event.preventDefault();
    };
    window.addEventListener('click', swallow, true);
    setTimeout(() => window.removeEventListener('click', swallow, true), 0);
    const target = at ? findDropTarget(at.x, at.y, payload) : undefined;
    target?.drop(payload);
    options.onEnd?.(target !== undefined);
  }

  window.addEventListener('mousemove', onMove, true);
  window.addEventListener('mouseup', onUp, true);
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('blur', onBlur);
}
