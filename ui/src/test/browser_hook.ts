// What the browser tests and benchmarks reach from page.evaluate: the bridge,
// the stores, the tab registry and sharing. It grants nothing the page's own
// scripts do not already have, and only the test build's entry installs it.
import { api, toAppError } from '../api';
import { Channel, invoke, listen } from '../shell';
import * as sharing from './sharing';
import { useSettings, useUi, useVault } from '../stores';
import { createTab, sessionOf, terminalWidget, useSuggestions } from '../terminal';
import { useUpdates } from '../updates';

export function installBrowserTestHook(): void {
  Object.assign(window, {
    __KELVO_TEST__: {
      api,
      invoke,
      Channel,
      listen,
      toAppError,
      stores: { useSettings, useUi, useVault, useUpdates, useSuggestions },
      terminal: {
        // The tests read the controller right after: the widget is fetched first.
        createTab: async (...args: Parameters<typeof createTab>) => {
          await terminalWidget.load();
          return createTab(...args);
        },
        sessionOf,
      },
      sharing,
    },
  });
}
