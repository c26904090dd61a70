// The widget's options from the settings, for the tabs' widgets and the
// guests' alike; only the widget's types, so the first page need not load it.
import type { ITerminalOptions } from '@xterm/xterm';
import { fontStack, isDarkTheme, terminalColors } from '../theme';
import type { Settings } from '../stores/settings';

export function terminalOptions(settings: Settings): ITerminalOptions {
  const dark = isDarkTheme(settings.theme);
  return {
    fontFamily: fontStack(settings.fontFamily),
    fontSize: settings.fontSize,
    lineHeight: settings.lineHeight,
    cursorStyle: settings.cursorStyle,
    cursorBlink: settings.cursorBlink,
    scrollback: settings.scrollback,
    theme: { ...terminalColors(settings.termTheme, dark, settings.cursorColor) },
  };
}
