// The typist's name glued to a terminal's cursor, on the host's shared tab and
// on every guest tab.
import type { Terminal } from '@xterm/xterm';
import { useEffect, useRef, useState } from 'react';
import { classNames } from '../kit';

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

// Where the terminal's cells lie inside the badge's container. Reading it
// takes a layout, so it is read again only when a size changes.
interface Geometry {
  dx: number;
  dy: number;
  cell: { width: number; height: number };
  room: number;
}

function measureGeometry(term: Terminal, screen: HTMLElement, container: HTMLElement): Geometry | null {
  if (term.cols === 0 || term.rows === 0) return null;
  const width = screen.clientWidth;
  const height = screen.clientHeight;
  if (width === 0 || height === 0) return null;
  const box = screen.getBoundingClientRect();
  const outer = container.getBoundingClientRect();
  const dx = box.left - outer.left;
  return {
    dx,
    dy: box.top - outer.top,
    cell: { width: width / term.cols, height: height / term.rows },
    room: container.clientWidth - dx,
  };
}

// The badge's place for the cursor as it is now; no layout is read.
function placeAt(term: Terminal, g: Geometry): BadgePlace | null {
  const buffer = term.buffer.active;
  // Scrolled back: the cursor is not where the badge would point.
  if (buffer.viewportY !== buffer.baseY) return null;
  const place = badgePlace({ x: buffer.cursorX, y: buffer.cursorY }, g.cell, g.room);
  return { ...place, left: place.left + g.dx, top: place.top + g.dy };
}

const samePlace = (a: BadgePlace | null, b: BadgePlace | null) =>
  a === b || (a !== null && b !== null && a.left === b.left && a.top === b.top && a.below === b.below);

export function CursorBadge({ term, name, tone }: { term: Terminal; name: string; tone: string }) {
  const [place, setPlace] = useState<BadgePlace | null>(null);
  const frame = useRef(0);
  const badge = useRef<HTMLDivElement>(null);
  useEffect(() => {
    let geometry: Geometry | null = null;
    let observed: Element[] = [];
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => remeasure());
    const update = () => {
      if (frame.current) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        if (!geometry) {
          const screen = term.element?.querySelector<HTMLElement>('.xterm-screen') ?? null;
          const container = (badge.current?.offsetParent as HTMLElement | null) ?? null;
          geometry = screen && container ? measureGeometry(term, screen, container) : null;
          if (screen && container && (observed[0] !== screen || observed[1] !== container)) {
            observer?.disconnect();
            observed = [screen, container];
            for (const e of observed) observer?.observe(e);
          }
        }
        const next = geometry ? placeAt(term, geometry) : null;
        // Output redraws every frame while the cursor mostly stays put: only a
        // move is drawn again.
        setPlace((was) => (samePlace(was, next) ? was : next));
      });
    };
    const remeasure = () => {
      geometry = null;
      update();
    };
    const subs = [term.onRender(update), term.onCursorMove(update), term.onScroll(update), term.onResize(remeasure)];
    update();
    return () => {
      subs.forEach((s) => s.dispose());
      observer?.disconnect();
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
