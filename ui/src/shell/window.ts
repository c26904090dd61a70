// The window shell's own commands for the current window. Failures are the
// caller's to ignore or show; these are plain shell calls.
import { invoke } from './bridge';

export const windowMinimize = () => invoke<null>('plugin:window|minimize');
export const windowToggleMaximize = () => invoke<null>('plugin:window|toggle_maximize');
export const windowClose = () => invoke<null>('plugin:window|close');
export const windowIsMaximized = () => invoke<boolean | null>('plugin:window|is_maximized');
export const windowStartDragging = () => invoke<null>('plugin:window|start_dragging');

export interface FileFilter {
  name: string;
  extensions: string[];
}
// The shell's file dialogs: the chosen path, or null when the user cancels.
export const dialogOpen = (options: { title?: string; filters?: FileFilter[] } = {}) =>
  invoke<string | null>('plugin:dialog|open', { options });
export const dialogSave = (options: { defaultPath?: string; title?: string } = {}) =>
  invoke<string | null>('plugin:dialog|save', { options });
