import { TriangleAlert } from 'lucide-react';
import { useT } from '../../i18n';
import { Modal } from '../../kit';
import { shownPath } from '../paths';
import { useInterrupted } from './interrupted';

// What the transfers cut short by the program's end may have left, named so
// the user can look: an upload's file on the server, a download's here.
export function InterruptedTransfersDialog() {
  const t = useT();
  const notes = useInterrupted((s) => s.notes);
  const dismiss = useInterrupted((s) => s.dismiss);
  if (notes.length === 0) return null;
  return (
    <Modal
      title={t('files.interrupted.title')}
      icon={<TriangleAlert size={17} />}
      wide
      onClose={dismiss}
      onSubmit={dismiss}
      footer={
        <button type="submit" className="btn primary" data-autofocus="">
          {t('common.close')}
        </button>
      }
    >
      <p>{t('files.interrupted.text')}</p>
      <ul className="interrupted-transfers" data-testid="interrupted-transfers">
        {notes.map((note, i) => {
          const upload = note.direction === 'upload';
          const host = note.host || t('files.interrupted.server');
          return (
            <li key={i} data-direction={upload ? 'upload' : 'download'}>
              <div>{upload ? t('files.interrupted.upload', { host }) : t('files.interrupted.download', { host })}</div>
              <div className="selectable mono">{shownPath(note.target)}</div>
              <div className="detail selectable">{t('files.interrupted.from', { path: shownPath(note.source) })}</div>
            </li>
          );
        })}
      </ul>
    </Modal>
  );
}
