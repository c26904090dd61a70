import './root/styles.css';

import { publishGoBack } from './kit';
import { mountApp } from './root/mount';
import { installDragRegions, installGlobalBridge } from './shell';
import { installBrowserTestHook } from './test/browser_hook';

installGlobalBridge();
installDragRegions();
publishGoBack();

// The test build (vite build --mode e2e) opens the page to the browser tests;
// the shipped build drops this branch and the hook with it.
if (import.meta.env.MODE === 'e2e') installBrowserTestHook();

mountApp(document.getElementById('root')!);
