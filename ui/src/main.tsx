import './root/styles.css';

import { api, toAppError } from './api';
import { publishGoBack } from './kit';
import { mountApp } from './root/mount';
import { Channel, installDragRegions, installGlobalBridge, invoke, listen } from './shell';
import { useSettings, useUi, useVault } from './stores';
import { createTab, sessionOf } from './terminal';
import { useUpdates } from './updates';
import * as sharing from './share/testing';

installGlobalBridge();
installDragRegions();
publishGoBack();

// Lets browser tests reach the bridge and the stores from page.evaluate. It
// grants nothing the page's own scripts do not already have.
(window as unknown as { __KELVO_TEST__: unknown }).__KELVO_TEST__ = {
  api,
  invoke,
  Channel,
  listen,
  toAppError,
  stores: { useSettings, useUi, useVault, useUpdates },
  terminal: { createTab, sessionOf },
  sharing,
};

mountApp(document.getElementById('root')!);
