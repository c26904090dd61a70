// The page draws its own title bar. A primary press directly on an element that
// carries the drag-region attribute moves the window; a double press toggles
// maximised. A press on a child or a control (which carries no attribute) is left
// to the page.
import { windowStartDragging, windowToggleMaximize } from './window';

export const DRAG_REGION_ATTRIBUTE = 'data-kelvo-drag-region';

// The bare attribute and the value "true" both mark a region.
export function isDragRegion(target: EventTarget | null): boolean {
  if (!target || !(target as Element).getAttribute) return false;
  const value = (target as Element).getAttribute(DRAG_REGION_ATTRIBUTE);
  return value === '' || value === 'true';
}

function onMouseDown(event: MouseEvent) {
  if (event.button !== 0 || !isDragRegion(event.target)) return;
  let op: () => Promise<unknown>;
  if (event.detail === 1) op = windowStartDragging;
  else if (event.detail === 2) op = windowToggleMaximize;
  else return;
  event.preventDefault();
  event.stopImmediatePropagation();
  // A refused or failed window operation changes nothing on the page.
  op().catch(() => {});
}

// Installs the handler once per document; returns its removal.
export function installDragRegions(doc: Document = document): () => void {
  doc.addEventListener('mousedown', onMouseDown, true);
  return () => doc.removeEventListener('mousedown', onMouseDown, true);
}
