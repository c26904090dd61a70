// The one way a terminal widget is made, for a tab of this window and for a
// guest's view of another's tab alike, so both lay out the same text in the
// same cells.
import { Terminal, type ITerminalInitOnlyOptions, type ITerminalOptions } from '@xterm/xterm';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { useSettings } from '../stores/settings';
import { terminalOptions } from './options';

// The widget's own width tables are older than the servers' wcwidth: emoji
// took one cell where the shell counts two, and full-screen programs drew
// their lines out of step. Unicode 11 widths agree with current C libraries.
function applyCurrentWidths(term: Terminal): void {
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = '11';
}

// A widget with the settings' look; `options` adds or overrides the rest.
export function makeTerminalWidget(options: ITerminalOptions & ITerminalInitOnlyOptions = {}): Terminal {
  const term = new Terminal({ ...terminalOptions(useSettings.getState()), allowProposedApi: true, ...options });
  applyCurrentWidths(term);
  return term;
}
