import { useEffect, useRef, useState, type FormEvent } from 'react';
import { api, toAppError, type AppError } from '../api';
import { errorText, useT } from '../i18n';
import { Field, PasswordInput, Segmented } from '../kit';
import { useSettings } from '../stores/settings';
import { useVault } from '../stores/vault';
import { runCloudSync } from '../sync';
import { useCloudCheck } from './check';
import { isEmail } from './email';
import { EmailTypoHint, StrengthMeter } from './hints';
import { ServerStatus } from './ServerStatus';

export type SignInMode = 'sign_in' | 'sign_up';
export const MIN_PASSWORD = 10;

// The form's error line: the code's text, then the detail.
export function failureText(error: AppError): string {
  const detail = typeof error.detail === 'string' && error.detail !== '' ? `: ${error.detail}` : '';
  return errorText(error) + detail;
}

export function SignInForm({ autoFocus }: { autoFocus?: boolean }) {
  const t = useT();
  const cloudCheck = useCloudCheck();
  const [mode, setMode] = useState<SignInMode>('sign_in');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [again, setAgain] = useState('');
  const [touched, setTouched] = useState(false);
  const [typing, setTyping] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [noAccount, setNoAccount] = useState(false);
  const emailInput = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (autoFocus) emailInput.current?.focus();
  }, [autoFocus]);

  const signUp = mode === 'sign_up';
  const trimmed = email.trim();
  const emailValid = isEmail(email);
  // Lengths in UTF-16 units, as the browser counts them.
  const tooShort = signUp && password.length > 0 && password.length < MIN_PASSWORD;
  const mismatch = signUp && again !== '' && again !== password;
  const check = cloudCheck.check;
  const closed = signUp && check !== null && check.online && !check.registration_open;

  const switchMode = (next: SignInMode) => {
    setMode(next);
    setError(null);
    setNoAccount(false);
  };

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    setTouched(true);
    if (!emailValid || password === '') return;
    if (signUp && (password.length < MIN_PASSWORD || password !== again)) return;
    if (busy || closed) return;
    setBusy(true);
    setError(null);
    setNoAccount(false);
    try {
      await (signUp ? api.cloudSignUp(trimmed, password) : api.cloudSignIn(trimmed, password));
      setPassword('');
      setAgain('');
      useSettings.getState().set({ welcomed: true });
      await useVault.getState().refresh();
      void runCloudSync();
    } catch (thrown) {
      const failure = toAppError(thrown);
      setError(failureText(failure));
      if (failure.code === 'no_account') setNoAccount(true);
      if (failure.code === 'offline') cloudCheck.recheck();
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="sign-in" data-testid="sign-in-form" onSubmit={(event) => void submit(event)} noValidate>
      <ServerStatus {...cloudCheck} />
      <Segmented
        value={mode}
        onChange={switchMode}
        options={[
          { value: 'sign_in', label: t('cloud.mode.sign_in') },
          { value: 'sign_up', label: t('cloud.mode.sign_up') },
        ]}
      />
      <Field label={t('cloud.email')} error={touched && trimmed !== '' && !emailValid ? t('cloud.email.invalid') : undefined}>
        <input
          ref={emailInput}
          className="input"
          type="email"
          inputMode="email"
          name="email"
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          placeholder="you@example.com"
          value={email}
          onChange={(event) => {
            setEmail(event.target.value);
            if (noAccount) {
              setError(null);
              setNoAccount(false);
            }
          }}
          onFocus={() => setTyping(true)}
          onBlur={() => {
            setTyping(false);
            setTouched(true);
          }}
        />
      </Field>
      <EmailTypoHint email={email} typing={typing} onUse={setEmail} />
      <Field label={t('cloud.password')} error={tooShort ? t('cloud.password.short') : undefined}>
        <PasswordInput name="password" value={password} onChange={(event) => setPassword(event.target.value)} />
      </Field>
      {signUp && <StrengthMeter password={password} />}
      {signUp && (
        <>
          <Field label={t('cloud.password.again')} error={mismatch ? t('cloud.password.mismatch') : undefined}>
            <PasswordInput name="password-again" value={again} onChange={(event) => setAgain(event.target.value)} />
          </Field>
          <div className="notice keep">
            <div>
              <strong>{t('cloud.password.keep')}</strong>
              <ul>
                <li>{t('cloud.password.keep.yours')}</li>
                <li>{t('cloud.password.keep.lost')}</li>
                <li>{t('cloud.password.keep.where')}</li>
              </ul>
            </div>
          </div>
        </>
      )}
      {closed && (
        <div className="notice" data-testid="registration-closed">
          {t('cloud.registration_closed')}
        </div>
      )}
      {error !== null && (
        <div className="notice error" data-testid="sign-in-error">
          <span>
            {error}
            {noAccount && (
              <>
                {' '}
                <button
                  type="button"
                  className="link-button"
                  onClick={() => {
                    switchMode('sign_up');
                  }}
                >
                  {t('cloud.no_account.create')}
                </button>
              </>
            )}
          </span>
        </div>
      )}
      <button type="submit" className="btn primary" disabled={busy || closed || trimmed === '' || password === ''}>
        {busy ? t('cloud.signing_in') : signUp ? t('cloud.sign_up') : t('cloud.sign_in')}
      </button>
      <p className="dim">{t('cloud.merge_note')}</p>
    </form>
  );
}
