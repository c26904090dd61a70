import { BellOff, Lightbulb } from 'lucide-react';
import { useState, type MouseEvent, type ReactNode } from 'react';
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
  // Dismissed with the pointer, the tip fades where it stands and gives up its
  // place only once the pointer has left it: what follows it must not move
  // up under the pointer, where the next click would land on something else.
  const [holding, setHolding] = useState(false);
  if (!shown && !holding) return null;
  const hide = (event: MouseEvent, change: Parameters<typeof set>[0]) => {
    if (event.detail > 0) setHolding(true);
    set(change);
  };
  const dismiss = (event: MouseEvent) => {
    const seen = useSettings.getState().tipsSeen.filter((seenId) => seenId !== id);
    hide(event, { tipsSeen: [...seen, id] });
  };
  return (
    <div
      className={classNames('tip', className, !shown && 'leaving')}
      role="note"
      aria-hidden={shown ? undefined : true}
      onMouseLeave={() => setHolding(false)}
      // A click on the tip's buttons leaves the keyboard where it was (the
      // terminal the tip floats over): the press alone would move it there.
      onMouseDown={(event) => {
        if (event.target instanceof Element && event.target.closest('button')) event.preventDefault();
      }}
    >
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
            onClick={(event) => hide(event, { tips: false })}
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
