// The typist's name glued to a terminal's cursor, on the host's shared tab and
// on every guest tab.
import type { Terminal } from '@xterm/xterm';
import { useEffect, useRef, useState } from 'react';
import { classNames } from '../../kit';

export const BADGE_CHARS = 14;
const BADGE_ABOVE_PX = 15;
const BADGE_RIGHT_ROOM_PX = 24;

// The name up to its first `@` or blank, at most 14 characters.
export function badgeText(name: string): string {
  const short = name.split(/[@\s]/)[0] ?? '';
  return short === '' ? '?' : [...short].slice(0, BADGE_CHARS).join('');
}

export interface BadgePlace {
  left: number;
  top: number;
  below: boolean;
}

// Where the badge sits for a cursor cell, inside a container of the given width.
export function badgePlace(
  cursor: { x: number; y: number },
  cell: { width: number; height: number },
  containerWidth: number,
): BadgePlace {
  const left = Math.max(0, Math.min(cursor.x * cell.width, containerWidth - BADGE_RIGHT_ROOM_PX));
  const above = cursor.y * cell.height - BADGE_ABOVE_PX;
  return above < 0 ? { left, top: (cursor.y + 1) * cell.height, below: true } : { left, top: above, below: false };
}

// The badge's place inside `container`, the element it is positioned in.
function measure(term: Terminal, container: HTMLElement | null): BadgePlace | null {
  const screen = term.element?.querySelector<HTMLElement>('.xterm-screen');
  if (!screen || !container || term.cols === 0 || term.rows === 0) return null;
  const buffer = term.buffer.active;
  // Scrolled back: the cursor is not where the badge would point.
  if (buffer.viewportY !== buffer.baseY) return null;
  const width = screen.clientWidth;
  const height = screen.clientHeight;
  if (width === 0 || height === 0) return null;
  const box = screen.getBoundingClientRect();
  const outer = container.getBoundingClientRect();
  const dx = box.left - outer.left;
  const dy = box.top - outer.top;
  const place = badgePlace(
    { x: buffer.cursorX, y: buffer.cursorY },
    { width: width / term.cols, height: height / term.rows },
    container.clientWidth - dx,
  );
  return { ...place, left: place.left + dx, top: place.top + dy };
}

const samePlace = (a: BadgePlace | null, b: BadgePlace | null) =>
  a === b || (a !== null && b !== null && a.left === b.left && a.top === b.top && a.below === b.below);

export function CursorBadge({ term, name, tone }: { term: Terminal; name: string; tone: string }) {
  const [place, setPlace] = useState<BadgePlace | null>(null);
  const frame = useRef(0);
  const badge = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const update = () => {
      if (frame.current) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        const next = measure(term, (badge.current?.offsetParent as HTMLElement | null) ?? null);
        // Output redraws every frame while the cursor mostly stays put: only a
        // move is drawn again.
        setPlace((was) => (samePlace(was, next) ? was : next));
      });
    };
    const subs = [term.onRender(update), term.onCursorMove(update), term.onScroll(update), term.onResize(update)];
    update();
    return () => {
      subs.forEach((s) => s.dispose());
      cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [term]);
  // Kept in the layout while hidden: its positioned parent is what it measures against.
  return (
    <div
      ref={badge}
      className={classNames('cursor-badge', place?.below && 'below')}
      data-testid="cursor-badge"
      title={name}
      style={place ? { left: place.left, top: place.top, background: tone } : { visibility: 'hidden', background: tone }}
    >
      {badgeText(name)}
    </div>
  );
}
