import { CopyPlus } from 'lucide-react';
import { useT } from '../../i18n';
import { Modal } from '../../kit';
import { shownPath } from '../paths';
import type { OverwriteAnswer, TransferQueue } from './queue';

// The question of a transfer whose destination already exists; the queue
// keeps at most one open at a time.
export function OverwriteDialog({ queue }: { queue: TransferQueue }) {
  const t = useT();
  const question = queue.view((s) => s.question);
  if (!question) return null;
  const answer = (a: OverwriteAnswer) => () => queue.answer(a);
  return (
    <Modal
      key={question.seq}
      title={t('files.overwrite.title', { name: shownPath(question.name) })}
      icon={<CopyPlus size={17} />}
      scope="tab"
      wide={question.several}
      onClose={answer('cancel')}
      onSubmit={answer('skip')}
      footer={
        <>
          <button type="button" className="btn" data-answer="cancel" onClick={answer('cancel')}>
            {t('common.cancel')}
          </button>
          {question.several && (
            <>
              <button type="button" className="btn" data-answer="skip_all" onClick={answer('skip_all')}>
                {t('files.overwrite.skip_all')}
              </button>
              <button type="button" className="btn danger" data-answer="all" onClick={answer('all')}>
                {t('files.overwrite.all')}
              </button>
            </>
          )}
          <button type="button" className="btn danger" data-answer="replace" onClick={answer('replace')}>
            {t('files.overwrite.action')}
          </button>
          <button type="submit" className="btn primary" data-answer="skip" data-autofocus="">
            {t('files.overwrite.skip')}
          </button>
        </>
      }
    >
      <p>{t('files.overwrite.text')}</p>
    </Modal>
  );
}
