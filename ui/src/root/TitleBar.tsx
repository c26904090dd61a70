// The window has no system decorations: the tab bar is its title bar.
export { TabBar as TitleBar } from '../tabbar';
