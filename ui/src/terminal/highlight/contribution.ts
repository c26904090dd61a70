// Highlighting in a terminal tab: the rules and colours follow the settings.
import { isDarkTheme, schemeFor } from '../../theme';
import { useSettings, type Settings } from '../../stores/settings';
import type { TerminalContribution } from '../contributions';
import { OutputHighlighter, type HighlightColors } from './highlighter';
import { highlightPalette } from './palette';
import { useRecentHosts } from './recent';

function highlightColors(settings: Settings): HighlightColors {
  return highlightPalette(schemeFor(settings.termTheme, isDarkTheme(settings.theme)).colors);
}

export const highlighting: TerminalContribution = {
  id: 'highlight',
  attach(tab) {
    const highlighter = new OutputHighlighter(tab.term);
    const follow = (settings: Settings) =>
      highlighter.configure(
        { ip: settings.highlightIp, status: settings.highlightStatus, urls: settings.terminalLinks },
        highlightColors(settings),
      );
    follow(useSettings.getState());
    return {
      settings: follow,
      // The new-tab page lists the hosts a tab last reached.
      event: (event) => {
        if (event.type === 'connected' && !tab.isLocal) useRecentHosts.getState().note(tab.hostId);
      },
      dispose: () => highlighter.dispose(),
    };
  },
};
