// As-you-type suggestions in a terminal tab: they follow what the user types,
// and while their list is open it takes the keys it uses.
import { TabObjects, type TerminalContribution } from '../contributions';
import { Suggester, useSuggestions } from './suggester';

const suggestersByTab = new TabObjects<Suggester>();

// A tab's suggestions, for the list a click accepts from.
export const suggesterOf = (tabId: string) => suggestersByTab.of(tabId);

export const suggestions: TerminalContribution = {
  id: 'suggest',
  attach(tab) {
    const suggester = new Suggester(tab);
    const forget = suggestersByTab.keep(tab.tabId, suggester);
    return {
      key: (event) => suggester.handleKey(event),
      typed: (data) => suggester.onInput(data),
      inserted: () => suggester.external(),
      forgetLine: () => suggester.reset(),
      dispose() {
        suggester.dispose();
        forget();
      },
    };
  },
  dispose: (tabId) => useSuggestions.getState().put(tabId, null),
};
