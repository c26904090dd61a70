import { BellOff, Lightbulb } from 'lucide-react';
import type { ReactNode } from 'react';
import { useT } from '../i18n';
import { useSettings } from '../stores/settings';
import { classNames } from './class_names';

export interface TipCardProps {
  id: string;
  title: ReactNode;
  className?: string;
  art?: ReactNode;
  children?: ReactNode;
}

export function TipCard({ id, title, className, art, children }: TipCardProps) {
  const t = useT();
  const shown = useSettings((s) => s.tips && !s.tipsSeen.includes(id));
  const set = useSettings((s) => s.set);
  if (!shown) return null;
  const dismiss = () => {
    const seen = useSettings.getState().tipsSeen.filter((seenId) => seenId !== id);
    set({ tipsSeen: [...seen, id] });
  };
  return (
    <div className={classNames('tip', className)} role="note">
      <div className="tip-grid">
        <div className="tip-icon">
          <Lightbulb size={15} />
        </div>
        <div className="tip-title">{title}</div>
        <div className="tip-actions">
          <button type="button" className="btn small" onClick={dismiss}>
            {t('tip.ok')}
          </button>
          <button
            type="button"
            className="btn ghost small tip-off"
            title={t('tip.off_hint')}
            onClick={() => set({ tips: false })}
          >
            <BellOff size={13} />
            {t('tip.off')}
          </button>
        </div>
        <div className="tip-body">
          {art}
          <div className="tip-text">{children}</div>
        </div>
      </div>
    </div>
  );
}
