import { useEffect, useLayoutEffect, useReducer } from 'react';
import { api, isMac, on, toAppError, touchUi } from '../api';
import { useSettings } from '../stores/settings';
import { useVault } from '../stores/vault';
import { accentColor, isDarkTheme, onSystemThemeChange } from '../theme';
import { runAppAction } from './actions';
import { useLinksProbe } from './dev_status';
import {
  handleDeepLink,
  keepOpenTabs,
  keptSessionIds,
  refitGuests,
  reopenTabsAfterUpdate,
  routeOsFileDrop,
  showInterruptedTransfers,
  startAgentsBridge,
  startCloudSync,
  startUpdateChecks,
  watchTabTitles,
} from '../services';
import { showSetAsideCopies } from './set_aside';
import { onShortcutKey } from './shortcuts';

const ignore = () => {};

// Every link is handled once, whether it came before the page loaded or after.
export async function pullDeepLinks(): Promise<void> {
  let links: string[];
  try {
    links = await api.linksTake();
  } catch (error) {
    if (useLinksProbe.getState().state === 'pending') useLinksProbe.setState({ state: 'error', error: toAppError(error) }, true);
    return;
  }
  if (useLinksProbe.getState().state === 'pending') useLinksProbe.setState({ state: 'ok', value: links }, true);
  if (!Array.isArray(links)) return;
  for (const link of links) if (typeof link === 'string') handleDeepLink(link);
}

let started = false;

// The services that live as long as the page; started once, never stopped.
export function startServices(): void {
  if (started) return;
  started = true;
  // Sessions an earlier page left open, but those its kept tabs come back
  // to; sent first and not waited for.
  api.sessionCloseAll(keptSessionIds()).catch(ignore);
  void useVault
    .getState()
    .init()
    .then(() => {
      showInterruptedTransfers();
      showSetAsideCopies();
      return reopenTabsAfterUpdate();
    })
    .catch(ignore)
    // Only once the tabs an earlier page kept are taken.
    .finally(() => keepOpenTabs());
  watchTabTitles();
  startCloudSync();
  startUpdateChecks();
  refitGuests();
  routeOsFileDrop();
  startAgentsBridge();
  void pullDeepLinks();
}

export function useAppStartup(): void {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  const theme = useSettings((s) => s.theme);
  const accent = useSettings((s) => s.accent);
  const locale = useSettings((s) => s.locale);

  useEffect(() => {
    startServices();
    const unlisten = [
      on('vault-changed', () => void useVault.getState().refresh()),
      on('menu', (item) => runAppAction(item)),
      on('link-arrived', () => void pullDeepLinks()),
    ];
    const keys = !isMac && !touchUi;
    if (keys) window.addEventListener('keydown', onShortcutKey, true);
    const unsubscribeTheme = onSystemThemeChange(rerender);
    return () => {
      unsubscribeTheme();
      if (keys) window.removeEventListener('keydown', onShortcutKey, true);
      for (const off of unlisten) off();
    };
  }, []);

  // After every render, so the page follows the settings and the system at once.
  useLayoutEffect(() => {
    const root = document.documentElement;
    root.dataset.theme = isDarkTheme(theme) ? 'dark' : 'light';
    root.dataset.accent = accent;
    root.style.setProperty('--accent-base', accentColor(accent));
  });

  useEffect(() => {
    document.documentElement.lang = locale;
    api.menuSetLocale(locale).catch(ignore);
  }, [locale]);
}

// For tests: lets a fresh root run the start-up again.
export function resetStartupForTests(): void {
  started = false;
}
