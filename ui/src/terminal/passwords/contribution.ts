// Saved-password offers in a terminal tab: they read the output for a
// password prompt, and while their list is open it takes the keys it uses.
import { TabObjects, type TerminalContribution } from '../contributions';
import { PasswordOffers, usePasswordOffers, usePasswordSaves } from './offers';

const offersByTab = new TabObjects<PasswordOffers>();

// A tab's offers, for its popup and the dialog that saves a password.
export const passwordOffersOf = (tabId: string) => offersByTab.of(tabId);

export const passwordOffers: TerminalContribution = {
  id: 'passwords',
  attach(tab) {
    const offers = new PasswordOffers(tab);
    const forget = offersByTab.keep(tab.tabId, offers);
    return {
      key: (event) => offers.handleKey(event),
      typed: () => offers.onInput(),
      output: (bytes) => offers.onOutput(bytes),
      dispose() {
        offers.dispose();
        forget();
      },
    };
  },
  dispose(tabId) {
    usePasswordOffers.getState().put(tabId, null);
    usePasswordSaves.getState().put(tabId, null);
  },
};
