// The features that add to the terminal tabs register when imported, so
// before the first tab opens.
import '../share';
import '../files';
import { touchUi } from '../api';
import { AppFrame } from './AppFrame';
import { useAppStartup } from './use_app_startup';

// A touch interface would get a layout of its own; this build has none.
export function AppRoot() {
  useAppStartup();
  return touchUi ? null : <AppFrame />;
}
