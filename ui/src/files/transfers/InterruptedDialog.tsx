import { TriangleAlert } from 'lucide-react';
import type { TransferLeft, TransferNote } from '../../api';
import { useT } from '../../i18n';
import { Modal } from '../../kit';
import { useVault } from '../../stores/vault';
import { shownPath } from '../paths';
import { useInterrupted } from './interrupted';

// What the transfers cut short by the program's end left, named so the user
// can look: an upload's temporaries and folders on the server by the host's
// own name, a download's folder here, a working copy whose edits were never
// sent back. What was left on this computer the back end has removed
// already, unless it could not or it holds such edits.
export function InterruptedTransfersDialog() {
  const t = useT();
  const notes = useInterrupted((s) => s.notes);
  const dismiss = useInterrupted((s) => s.dismiss);
  const hosts = useVault((s) => s.snapshot.hosts);
  if (notes.length === 0) return null;
  const leftText = (left: TransferLeft) => {
    const path = shownPath(left.path);
    if (left.what === 'incomplete') return t('files.interrupted.incomplete', { path });
    if (left.what === 'unsent') return t('files.interrupted.unsent', { path });
    if (left.what === 'held') return t('files.interrupted.held', { path });
    if (left.what === 'rest') return t('files.interrupted.rest', { path });
    const server = left.on === 'server';
    if (left.what === 'partial')
      return t(server ? 'files.interrupted.partial' : 'files.interrupted.partial_kept', { path, pattern: left.pattern });
    return t(server ? 'files.interrupted.temporary' : 'files.interrupted.kept', { path });
  };
  const hostOf = (note: TransferNote) => {
    const saved = note.host_id ? hosts.find((h) => h.id === note.host_id) : undefined;
    return saved?.label || note.host || t('files.interrupted.server');
  };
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
          const host = hostOf(note);
          return (
            <li key={i} data-direction={upload ? 'upload' : 'download'}>
              <div>{upload ? t('files.interrupted.upload', { host }) : t('files.interrupted.download', { host })}</div>
              <div className="selectable mono">{shownPath(note.target)}</div>
              <div className="detail selectable">{t('files.interrupted.from', { path: shownPath(note.source) })}</div>
              {note.closed && <div className="detail">{t('files.interrupted.closed')}</div>}
              {(note.left ?? []).map((left, j) => (
                <div key={j} className="detail selectable" data-left={`${left.on} ${left.what}`}>
                  {leftText(left)}
                </div>
              ))}
            </li>
          );
        })}
      </ul>
    </Modal>
  );
}
