import { WindowControls } from './WindowControls';

// The window has no system decorations: this bar is its title bar. The bar and
// its spacer carry the drag-region attribute; their children do not.
export function TitleBar() {
  return (
    <header className="titlebar" data-testid="titlebar" data-kelvo-drag-region="">
      <span className="titlebar-name" data-testid="titlebar-title">
        Kelvo
      </span>
      <div className="titlebar-drag" data-testid="titlebar-drag" data-kelvo-drag-region="" />
      <WindowControls />
    </header>
  );
}
