// A view that is hidden keeps the keyboard focus unless it gives it up: the
// web view goes on sending keys to a hidden terminal's text area, so what is
// typed on the page shown next (Home, say) would reach the shell of the tab
// left behind. On every change of the shown view, focus inside a hidden one
// is let go; the view shown takes it as its own rules say.
import { useLayoutEffect } from 'react';

export function useKeyboardLeavesHiddenViews(shown: string): void {
  useLayoutEffect(() => {
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused.closest('[hidden], .hidden')) focused.blur();
  }, [shown]);
}
