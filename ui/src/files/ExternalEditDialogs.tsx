// The questions about files saved in other apps, one at a time, in their tab.
import { TriangleAlert, Upload } from 'lucide-react';
import { useT } from '../i18n';
import { Modal } from '../kit';
import type { TabState } from '../stores/ui';
import { shownPath } from './paths';
import { answerExternalChange, answerExternalConflict, useExternalFiles, type ExternalFile } from './external';

export const firstQuestion = (files: ExternalFile[], tabId: string) =>
  files.find((f) => f.tabId === tabId && (f.state === 'asking' || f.state === 'conflict')) ?? null;

export function ExternalEditDialogs({ tab }: { tab: Pick<TabState, 'id'> }) {
  const t = useT();
  const record = useExternalFiles((s) => firstQuestion(s.files, tab.id));
  if (!record) return null;
  const where = (
    <p className="dim selectable mono external-where">{record.app ? `${record.app} · ${record.remote}` : record.remote}</p>
  );
  if (record.state === 'asking') {
    const keep = () => void answerExternalChange(record.id, false);
    return (
      <Modal
        key={`ask-${record.id}`}
        title={t('external.ask.title', { name: shownPath(record.name) })}
        icon={<Upload size={16} />}
        scope="tab"
        onClose={keep}
        onSubmit={() => void answerExternalChange(record.id, true)}
        footer={
          <>
            <button type="button" className="btn" onClick={keep}>
              {t('common.cancel')}
            </button>
            <button type="submit" className="btn primary" data-autofocus="">
              {t('external.ask.send')}
            </button>
          </>
        }
      >
        <p>{t('external.ask.text')}</p>
        {where}
      </Modal>
    );
  }
  const keep = () => void answerExternalConflict(record.id, false);
  return (
    <Modal
      key={`conflict-${record.id}`}
      title={t('external.conflict.title', { name: shownPath(record.name) })}
      icon={<TriangleAlert size={16} />}
      danger
      scope="tab"
      onClose={keep}
      footer={
        <>
          <button type="button" className="btn" data-autofocus="" onClick={keep}>
            {t('external.conflict.keep')}
          </button>
          <button type="button" className="btn danger" onClick={() => void answerExternalConflict(record.id, true)}>
            {t('external.conflict.replace')}
          </button>
        </>
      }
    >
      <p>{t('external.conflict.text')}</p>
      {where}
    </Modal>
  );
}
