// The window buttons live with the tab bar that draws them.
export { WindowControls } from '../tabbar/WindowControls';
