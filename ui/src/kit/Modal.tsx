import { X } from 'lucide-react';
import { useLayoutEffect, useRef, type FormEvent, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { useT } from '../i18n';
import { useBackClose } from './back_stack';
import { classNames } from './class_names';

export interface ModalProps {
  title: string;
  icon?: ReactNode;
  danger?: boolean;
  wide?: boolean;
  // "tab" covers only the tab it belongs to; anything else the whole window.
  scope?: 'tab' | 'window';
  // While a command of the dialog runs, nothing closes it.
  busy?: boolean;
  onClose(): void;
  onSubmit?(): void;
  footer?: ReactNode;
  children?: ReactNode;
}

export function Modal({ title, icon, danger, wide, scope, busy, onClose, onSubmit, footer, children }: ModalProps) {
  const t = useT();
  const dialog = useRef<HTMLFormElement>(null);
  const close = () => {
    if (!busy) onClose();
  };
  useBackClose(close);

  useLayoutEffect(() => {
    const form = dialog.current;
    if (!form) return;
    const first = form.querySelector<HTMLElement>('[data-autofocus]') ?? form;
    first.focus({ preventScroll: true });
  }, []);

  // Only a press that starts on the veil itself closes: a drag out of the
  // dialog that ends on the veil does not.
  const onOverlayDown = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target === event.currentTarget) close();
  };
  // The innermost dialog takes Escape; the ones around it never see it.
  const onKeyDown = (event: KeyboardEvent<HTMLFormElement>) => {
    if (event.key !== 'Escape') return;
    event.stopPropagation();
    event.preventDefault();
    close();
  };
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    event.stopPropagation();
    onSubmit?.();
  };

  return (
    <div className={classNames('overlay', scope !== 'tab' && 'global')} onMouseDown={onOverlayDown}>
      <form
        ref={dialog}
        className={classNames('modal', danger && 'danger', wide && 'wide')}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        tabIndex={-1}
        onKeyDown={onKeyDown}
        onSubmit={submit}
      >
        <div className="modal-head">
          {icon && <span className="badge">{icon}</span>}
          <h2>{title}</h2>
          <button
            type="button"
            className="btn ghost icon small modal-close"
            title={t('common.close')}
            aria-label={t('common.close')}
            disabled={busy}
            onClick={close}
          >
            <X size={15} />
          </button>
        </div>
        <div className="modal-body scroll">{children}</div>
        {footer && <div className="modal-foot">{footer}</div>}
      </form>
    </div>
  );
}
