// Where a dragged tab goes as the pointer moves: after the last other item
// whose centre lies left of the dragged item's centre, or before the first
// item when there is none.
export interface StripItem {
  id: string;
  centre: number;
}

export interface ReorderStep {
  to: string;
  after: boolean;
}

// `items` are the strip's items in document order, the dragged one included.
export function reorderStep(items: StripItem[], dragged: string, centre: number): ReorderStep | null {
  const others = items.filter((item) => item.id !== dragged);
  if (others.length === 0) return null;
  let left: StripItem | undefined;
  for (const item of others) if (item.centre < centre) left = item;
  const at = items.findIndex((item) => item.id === dragged);
  if (left) {
    if (items[at - 1]?.id === left.id) return null;
    return { to: left.id, after: true };
  }
  if (at === 0) return null;
  return { to: others[0].id, after: false };
}
