import { runAppAction, type AppActionId } from './actions';

// Key descriptors ("shift+" when Shift is held, then the physical key code) of
// the shortcuts; each applies only with Ctrl held.
export const shortcutActions: Record<string, AppActionId> = {
  'shift+KeyT': 'new_tab',
  'shift+KeyN': 'new_host',
  'shift+KeyW': 'close_tab',
  'shift+KeyH': 'hosts',
  'shift+KeyF': 'find',
  'shift+KeyE': 'files',
  'shift+KeyS': 'snippets',
  'shift+KeyK': 'clear',
  Tab: 'next_tab',
  'shift+Tab': 'prev_tab',
  Comma: 'settings',
  Equal: 'font_bigger',
  Minus: 'font_smaller',
  Digit0: 'font_reset',
};

export function shortcutAction(event: Pick<KeyboardEvent, 'ctrlKey' | 'altKey' | 'metaKey' | 'shiftKey' | 'code'>) {
  if (!event.ctrlKey || event.altKey || event.metaKey) return undefined;
  const descriptor = `${event.shiftKey ? 'shift+' : ''}${event.code}`;
  return Object.hasOwn(shortcutActions, descriptor) ? shortcutActions[descriptor] : undefined;
}

// Installed on the window in the capture phase, so the terminal and the other
// widgets never see a key that is a shortcut.
export function onShortcutKey(event: KeyboardEvent): void {
  const action = shortcutAction(event);
  if (!action) return;
  event.preventDefault();
  event.stopPropagation();
  runAppAction(action);
}
