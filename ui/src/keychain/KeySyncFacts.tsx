// What turning on sync for a private key means, said before it happens.
import { Check, CloudUpload, TriangleAlert } from 'lucide-react';
import type { KeyView } from '../api';
import { useT } from '../i18n';
import { classNames, Modal } from '../kit';
import { useVault } from '../stores/vault';
import { keyName, keySyncPassphraseFact } from './logic';

export function KeySyncFacts({ keyView, onClose, onConfirm }: { keyView: KeyView; onClose(): void; onConfirm(): void }) {
  const t = useT();
  const cloud = useVault((s) => s.snapshot.cloud);
  const third = keySyncPassphraseFact(keyView);
  const facts = [
    { text: 'key.sync.fact.encrypted', warn: false },
    { text: 'key.sync.fact.password', warn: false },
    third,
    { text: 'key.sync.fact.undo', warn: false },
  ];
  return (
    <Modal
      title={t('key.sync.enable.title', { name: keyName(keyView) })}
      icon={<CloudUpload size={17} />}
      onClose={onClose}
      onSubmit={onConfirm}
      footer={
        <>
          <button type="button" className="btn" data-autofocus="" onClick={onClose}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary">
            {t('key.sync.enable')}
          </button>
        </>
      }
    >
      <p>{t('key.sync.enable.text')}</p>
      <ul className="facts" data-testid="sync-facts">
        {facts.map((fact) => (
          <li key={fact.text} className={classNames('fact', fact.warn && 'warn')}>
            {fact.warn ? <TriangleAlert size={14} /> : <Check size={14} />}
            <span>{t(fact.text)}</span>
          </li>
        ))}
      </ul>
      <p className="muted">{t('key.sync.fact.safer')}</p>
      {cloud === null && <p className="notice">{t('key.sync.enable.signed_out')}</p>}
    </Modal>
  );
}
