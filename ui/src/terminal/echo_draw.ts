// The echo of what was typed is drawn in the task that parsed it, not at the
// widget's next animation frame. WebKitGTK puts a change made in an ordinary
// task on the screen at its next paint, but one made in a frame callback only
// at the paint after: a key's echo waited about one frame more than it had
// to. The widget has no public way to draw at once, so its render queue is
// reached through its core; where that is missing the frame draws as before.
import type { Terminal } from '@xterm/xterm';

interface RenderQueue {
  _animationFrame?: number;
  _innerRefresh?: () => void;
}

function renderQueue(term: Terminal): RenderQueue | undefined {
  return (term as unknown as { _core?: { _renderService?: { _renderDebouncer?: RenderQueue } } })._core?._renderService
    ?._renderDebouncer;
}

// Draws the rows the widget has waiting for its next frame, now.
export function drawWaitingRows(term: Terminal): void {
  const queue = renderQueue(term);
  if (queue?._animationFrame === undefined || typeof queue._innerRefresh !== 'function') return;
  cancelAnimationFrame(queue._animationFrame);
  queue._innerRefresh();
}
