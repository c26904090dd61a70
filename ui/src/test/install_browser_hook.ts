// Evaluated before the page's own entry, so the hook is there from the first render.
import { installBrowserTestHook } from './browser_hook';

installBrowserTestHook();
