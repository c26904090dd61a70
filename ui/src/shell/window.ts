// The window shell's own commands for the current window. Failures are the
// caller's to ignore or show; these are plain shell calls.
import { invoke } from './bridge';

export const windowMinimize = () => invoke<null>('plugin:window|minimize');
export const windowToggleMaximize = () => invoke<null>('plugin:window|toggle_maximize');
export const windowClose = () => invoke<null>('plugin:window|close');
export const windowIsMaximized = () => invoke<boolean | null>('plugin:window|is_maximized');
export const windowStartDragging = () => invoke<null>('plugin:window|start_dragging');
