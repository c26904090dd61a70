import { touchUi } from '../api';
import { AppFrame } from './AppFrame';
import { useAppStartup } from './use_app_startup';

// A touch interface would get a layout of its own; this build has none.
export function AppRoot() {
  useAppStartup();
  return touchUi ? null : <AppFrame />;
}
