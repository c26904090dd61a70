import { windowClose, windowMinimize, windowToggleMaximize } from '../shell';
import { useT } from '../i18n';
import { useWindowMaximized } from './use_window_maximized';

const GLYPH_MINIMIZE = 'M0 5h10';
const GLYPH_MAXIMIZE = 'M.5.5h9v9h-9z';
const GLYPH_RESTORE = 'M2.5 2.5v-2h7v7h-2M.5 2.5h7v7h-7z';
const GLYPH_CLOSE = 'M0 0l10 10M10 0L0 10';

const ignore = () => {};

function Glyph({ path }: { path: string }) {
  return (
    <svg viewBox="0 0 10 10" aria-hidden="true">
      <path d={path} />
    </svg>
  );
}

export function WindowControls() {
  const maximized = useWindowMaximized();
  const t = useT();
  const maximizeTitle = t(maximized ? 'window.restore' : 'window.maximize');
  return (
    <div className="window-controls">
      <button
        type="button"
        data-testid="window-minimize"
        title={t('window.minimize')}
        aria-label={t('window.minimize')}
        onClick={() => windowMinimize().catch(ignore)}
      >
        <Glyph path={GLYPH_MINIMIZE} />
      </button>
      <button
        type="button"
        data-testid="window-maximize"
        data-maximized={maximized ? 'true' : 'false'}
        title={maximizeTitle}
        aria-label={maximizeTitle}
        onClick={() => windowToggleMaximize().catch(ignore)}
      >
        <Glyph path={maximized ? GLYPH_RESTORE : GLYPH_MAXIMIZE} />
      </button>
      <button
        type="button"
        className="close"
        data-testid="window-close"
        title={t('window.close')}
        aria-label={t('window.close')}
        onClick={() => windowClose().catch(ignore)}
      >
        <Glyph path={GLYPH_CLOSE} />
      </button>
    </div>
  );
}
