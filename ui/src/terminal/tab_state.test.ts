import { afterEach, beforeAll, beforeEach, expect, it } from 'vitest';
import { fakeBackEnd } from '../test/fake_transport';
import { useUi } from '../stores/ui';
import './features';
import { usePasswordOffers, usePasswordSaves } from './passwords/offers';
import { closeTab, openLocalTab, resetRegistryForTests, terminalWidget } from './registry';
import { useSuggestions } from './suggest/suggester';

beforeAll(() => terminalWidget.load());
beforeEach(() => {
  fakeBackEnd({ local_terminal: 5 }, { otherwise: null });
  useUi.setState({ tabs: [], active: 'home' });
});
afterEach(() => resetRegistryForTests());

it("drops a closed tab's suggestion list, password offer and save request, and keeps the other tab's", () => {
  const [gone, kept] = [openLocalTab(), openLocalTab()];
  for (const tabId of [gone, kept]) {
    useSuggestions.getState().put(tabId, { items: [], index: -1, col: 0, row: 0, note: 'n' });
    usePasswordOffers.getState().put(tabId, { row: 0, col: 0, index: -1, user: null, failed: null, prompt: 'Password:' });
    usePasswordSaves.getState().put(tabId, { reason: 'add', target: { kind: 'new', username: 'u' } });
  }
  closeTab(gone);
  const left = [useSuggestions, usePasswordOffers, usePasswordSaves].map((store) => Object.keys(store.getState().byTab));
  expect(left).toEqual([[kept], [kept], [kept]]);
});
