import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { isAndroid, isLinux, isWindows, touchUi } from '../api';
import { AppRoot } from './AppRoot';

export function mountApp(element: HTMLElement, root: HTMLElement = document.documentElement): void {
  root.dataset.platform = isWindows ? 'windows' : isLinux ? 'linux' : isAndroid ? 'android' : 'mac';
  if (touchUi) root.dataset.mobile = '';
  createRoot(element).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
