import { RotateCw, TriangleAlert } from 'lucide-react';
import { errorText, useT } from '../i18n';
import { Modal } from '../kit';
import { useVault } from '../stores/vault';
import { vaultReplaceCodes } from './nav_items';
import { useVaultRecovery } from './use_vault_recovery';

export function VaultErrorScreen({ reload }: { reload?: () => void }) {
  const t = useT();
  const error = useVault((s) => s.loadError);
  const dataDir = useVault((s) => s.status?.data_dir);
  const recovery = useVaultRecovery(reload);
  if (!error) return null;
  const { busy, step, setStep } = recovery;
  const canReplace = vaultReplaceCodes.includes(error.code);
  const cancel = () => setStep('none');

  return (
    <div className="fatal" data-testid="vault-error" data-code={error.code}>
      <div className="fatal-box">
        <h1>{t('error.vault.title')}</h1>
        <p className="fatal-text">{errorText(error)}</p>
        {error.detail && <p className="fatal-detail muted selectable">{error.detail}</p>}
        {dataDir && <p className="fatal-path mono selectable">{dataDir}</p>}
        {error.code === 'vault_key_missing' && <p className="note">{t('vault.retry.hint')}</p>}
        <div className="fatal-actions">
          <button type="button" className="btn primary" disabled={busy} onClick={() => void recovery.retry()}>
            <RotateCw size={15} />
            {t('common.retry')}
          </button>
          {canReplace && (
            <button type="button" className="btn" disabled={busy} onClick={() => setStep('first')}>
              {t('vault.replace')}
            </button>
          )}
        </div>
      </div>

      {step === 'first' && (
        <Modal
          title={t('vault.replace.title')}
          icon={<TriangleAlert size={17} />}
          danger
          busy={busy}
          onClose={cancel}
          onSubmit={() => setStep('final')}
          footer={
            <>
              <button type="button" className="btn" data-autofocus="" onClick={cancel}>
                {t('common.cancel')}
              </button>
              <button type="submit" className="btn danger">
                {t('vault.replace.continue')}
              </button>
            </>
          }
        >
          <p>{t('vault.replace.text')}</p>
          <ul className="fatal-lost">
            <li>{t('vault.replace.lost.hosts')}</li>
            <li>{t('vault.replace.lost.keys')}</li>
            <li>{t('vault.replace.lost.snippets')}</li>
          </ul>
          <p className="note">{t('vault.replace.local')}</p>
        </Modal>
      )}

      {step === 'final' && (
        <Modal
          title={t('vault.replace.final.title')}
          icon={<TriangleAlert size={17} />}
          danger
          busy={busy}
          onClose={cancel}
          onSubmit={() => void recovery.replace()}
          footer={
            <>
              <button type="button" className="btn" data-autofocus="" disabled={busy} onClick={cancel}>
                {t('common.cancel')}
              </button>
              <button type="submit" className="btn danger" disabled={busy}>
                {t('vault.replace.confirm')}
              </button>
            </>
          }
        >
          <p>{t('vault.replace.final.text')}</p>
          <p className="note">{t('vault.replace.final.hint')}</p>
        </Modal>
      )}
    </div>
  );
}
