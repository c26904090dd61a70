import { Info, TriangleAlert } from 'lucide-react';
import { useT } from '../i18n';
import { Modal } from './Modal';

export interface ConfirmDialogProps {
  title: string;
  text: string;
  confirmLabel: string;
  danger?: boolean;
  scope?: 'tab' | 'window';
  onClose(): void;
  onConfirm(): void;
}

// Enter confirms (the confirm button takes the first focus), Escape cancels.
export function ConfirmDialog({ title, text, confirmLabel, danger, scope, onClose, onConfirm }: ConfirmDialogProps) {
  const t = useT();
  return (
    <Modal
      title={title}
      scope={scope}
      danger={danger}
      icon={danger ? <TriangleAlert size={17} /> : <Info size={17} />}
      onClose={onClose}
      onSubmit={onConfirm}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className={danger ? 'btn danger' : 'btn primary'} data-autofocus="">
            {confirmLabel}
          </button>
        </>
      }
    >
      <p>{text}</p>
    </Modal>
  );
}
