import { useState } from 'react';
import { useT } from '../i18n';
import { Field, Modal } from '../kit';
import type { TabState } from '../stores/ui';

export function RenameTabDialog({ tab, onDone }: { tab: TabState; onDone(title: string | null): void }) {
  const t = useT();
  const [text, setText] = useState(tab.title);
  const trimmed = text.trim();
  return (
    <Modal
      title={t('tab.rename.title')}
      onClose={() => onDone(null)}
      onSubmit={() => trimmed !== '' && onDone(trimmed)}
      footer={
        <>
          <div className="grow" />
          <button type="button" className="btn" onClick={() => onDone(null)}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={trimmed === ''}>
            {t('common.rename')}
          </button>
        </>
      }
    >
      <Field label={t('tab.rename.label')}>
        <input
          className="input"
          data-autofocus=""
          value={text}
          spellCheck={false}
          aria-label={t('tab.rename.label')}
          onFocus={(event) => event.currentTarget.select()}
          onChange={(event) => setText(event.target.value)}
        />
      </Field>
    </Modal>
  );
}
