import { Fragment, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { classNames } from './class_names';

export interface MenuEntry {
  // Also the entry's identity in the list.
  label: string;
  icon?: ReactNode;
  danger?: boolean;
  separatorBefore?: boolean;
  onSelect(): void;
}

export interface ContextMenuProps {
  x: number;
  y: number;
  entries: MenuEntry[];
  onClose(): void;
}

const MARGIN = 8;

export function placeMenu(x: number, y: number, width: number, height: number, viewW: number, viewH: number) {
  return {
    left: Math.max(MARGIN, Math.min(x, viewW - width - MARGIN)),
    top: Math.max(MARGIN, Math.min(y, viewH - height - MARGIN)),
  };
}

export function ContextMenu({ x, y, entries, onClose }: ContextMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  // Measured before it is first painted, so it never shows outside the window.
  useLayoutEffect(() => {
    const box = menu.current!.getBoundingClientRect();
    setPlace(placeMenu(x, y, box.width, box.height, window.innerWidth, window.innerHeight));
  }, [x, y]);

  useEffect(() => {
    const close = () => latestClose.current();
    const onDown = (event: MouseEvent) => {
      if (!menu.current?.contains(event.target as Node)) close();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close();
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
    };
  }, []);

  return (
    <div
      ref={menu}
      className="menu"
      role="menu"
      style={place ? { left: place.left, top: place.top } : { left: x, top: y, visibility: 'hidden' }}
    >
      {entries.map((entry) => (
        <Fragment key={entry.label}>
          {entry.separatorBefore && <div className="menu-separator" role="separator" />}
          <button
            type="button"
            role="menuitem"
            className={classNames(entry.danger && 'danger')}
            onClick={() => {
              onClose();
              entry.onSelect();
            }}
          >
            {entry.icon}
            <span>{entry.label}</span>
          </button>
        </Fragment>
      ))}
    </div>
  );
}

// The menu a view opens for one of its items; on the desktop, the context menu.
export const ActionMenu = ContextMenu;
