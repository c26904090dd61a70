import { CircleArrowUp, RotateCw } from 'lucide-react';
import { useT } from '../i18n';
import { useUpdates } from './store';

// Shown in every phase while an update is known; a click opens the dialog.
export function UpdatePill() {
  const t = useT();
  const available = useUpdates((s) => s.available);
  const ready = useUpdates((s) => s.phase === 'ready');
  if (!available) return null;
  const version = available.version;
  return (
    <button
      type="button"
      className="update-pill"
      data-testid="update-pill"
      title={t(ready ? 'update.ready.hint' : 'update.available.hint', { version })}
      onClick={() => useUpdates.getState().setDialog(true)}
    >
      {ready ? <RotateCw size={14} /> : <CircleArrowUp size={14} />}
      <span>{t(ready ? 'update.restart_pill' : 'update.pill')}</span>
    </button>
  );
}
