import { TriangleAlert } from 'lucide-react';
import { useState } from 'react';
import { api, toAppError, type AppError } from '../api';
import { useT } from '../i18n';
import { Field, Modal, PasswordInput } from '../kit';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { resetSync } from '../sync';
import { failureText } from './SignInForm';

// The same in every language.
export const DELETE_WORD = 'DELETE';

export function deleteError(error: AppError, t: (key: string) => string): string {
  return error.code === 'bad_credentials' ? t('account.delete.wrong_password') : failureText(error);
}

// The end of the settings page, while a working account is signed in.
export function DeleteAccountSection() {
  const t = useT();
  const cloud = useVault((s) => s.snapshot.cloud);
  const [step, setStep] = useState<0 | 1 | 2>(0);
  const [password, setPassword] = useState('');
  const [word, setWord] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  if (!cloud || cloud.revoked) return null;
  const email = cloud.email;

  const close = () => {
    if (busy) return;
    setStep(0);
    setPassword('');
    setWord('');
    setError(null);
  };
  const ready = password !== '' && word === DELETE_WORD && !busy;
  const submit = async () => {
    if (!ready) return;
    setBusy(true);
    setError(null);
    try {
      await api.cloudDeleteAccount(password);
    } catch (thrown) {
      setError(deleteError(toAppError(thrown), t));
      setBusy(false);
      return;
    }
    resetSync();
    setBusy(false);
    setStep(0);
    setPassword('');
    setWord('');
    await useVault.getState().refresh();
    useUi.getState().toast('success', t('account.delete.done'));
  };

  return (
    <section className="danger-zone" data-testid="delete-account">
      <div className="danger-zone-main">
        <div className="danger-zone-name">{t('account.delete')}</div>
        <div className="dim">{t('account.delete.hint', { email })}</div>
      </div>
      <button type="button" className="btn danger small" onClick={() => setStep(1)}>
        {t('account.delete')}
      </button>
      {step === 1 && (
        <Modal
          title={t('account.delete.title')}
          icon={<TriangleAlert size={17} />}
          danger
          onClose={close}
          onSubmit={() => setStep(2)}
          footer={
            <>
              <button type="button" className="btn" data-autofocus="" onClick={close}>
                {t('common.cancel')}
              </button>
              <button type="submit" className="btn danger">
                {t('account.delete.continue')}
              </button>
            </>
          }
        >
          <p>{t('account.delete.text', { email })}</p>
          <ul className="delete-list">
            <li>{t('account.delete.lost.data')}</li>
            <li>{t('account.delete.lost.devices')}</li>
            <li>{t('account.delete.lost.forever')}</li>
          </ul>
          <div className="notice">{t('account.delete.local')}</div>
        </Modal>
      )}
      {step === 2 && (
        <Modal
          title={t('account.delete.final.title')}
          icon={<TriangleAlert size={17} />}
          danger
          busy={busy}
          onClose={close}
          onSubmit={() => void submit()}
          footer={
            <>
              <button type="button" className="btn" disabled={busy} onClick={close}>
                {t('common.cancel')}
              </button>
              <button type="submit" className="btn danger" disabled={!ready}>
                {t('account.delete.confirm')}
              </button>
            </>
          }
        >
          <p>{t('account.delete.final.text', { email })}</p>
          <Field label={t('account.delete.password')}>
            <PasswordInput
              name="password"
              data-autofocus=""
              disabled={busy}
              value={password}
              onChange={(event) => setPassword(event.target.value)}
            />
          </Field>
          <Field label={t('account.delete.word', { word: DELETE_WORD })}>
            <input
              className="input mono"
              name="word"
              placeholder={DELETE_WORD}
              spellCheck={false}
              autoCapitalize="off"
              autoCorrect="off"
              autoComplete="off"
              disabled={busy}
              value={word}
              onChange={(event) => setWord(event.target.value)}
            />
          </Field>
          {error !== null && (
            <div className="notice error" data-testid="delete-error">
              {error}
            </div>
          )}
        </Modal>
      )}
    </section>
  );
}
