export { useWindowMaximized } from '../tabbar/use_window_maximized';
