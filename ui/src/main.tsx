import '@fontsource/jetbrains-mono/400.css';
import './styles/global.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { api, toAppError } from './api';
import { App } from './root/App';
import { Channel, installDragRegions, installGlobalBridge, invoke, listen } from './shell';

installGlobalBridge();
installDragRegions();

// Lets browser tests reach the bridge from page.evaluate. It grants nothing the
// page's own scripts do not already have.
(window as unknown as { __KELVO_TEST__: unknown }).__KELVO_TEST__ = { api, invoke, Channel, listen, toAppError };

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
