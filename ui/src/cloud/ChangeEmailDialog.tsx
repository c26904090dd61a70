import { AtSign } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api, toAppError, type AppError } from '../api';
import { useT } from '../i18n';
import { Field, Modal, PasswordInput } from '../kit';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { closeChangeEmail, useChangeEmail } from './actions';
import { isNewEmail } from './email';
import { EmailTypoHint } from './hints';
import { failureText } from './SignInForm';

export function changeEmailError(error: AppError, t: (key: string) => string): string {
  if (error.code === 'bad_credentials') return t('account.email.wrong_password');
  if (error.code === 'account_exists') return t('account.email.taken');
  return failureText(error);
}

// Mounted once at the root; `openChangeEmail` opens it.
export function ChangeEmailDialog() {
  const open = useChangeEmail((s) => s.open);
  const loaded = useVault((s) => s.loaded);
  const cloud = useVault((s) => s.snapshot.cloud);
  const usable = cloud !== null && !cloud.revoked;
  // Without a working account there is no address to change: the flag drops,
  // once the vault has said so (a link can come before it has loaded).
  useEffect(() => {
    if (open && loaded && !usable) useChangeEmail.setState({ open: false, needsAccount: cloud === null });
  }, [open, loaded, usable, cloud]);
  if (!open || !cloud || !usable) return null;
  return <ChangeEmailForm current={cloud.email} />;
}

function ChangeEmailForm({ current }: { current: string }) {
  const t = useT();
  // A fresh form each time the dialog opens: nothing of the last one stays.
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [typing, setTyping] = useState(true);

  const address = email.trim().toLowerCase();
  const same = address === current.toLowerCase();
  const acceptable = isNewEmail(address) && !same && password !== '';

  const submit = async () => {
    if (!acceptable || busy) return;
    setBusy(true);
    setError(null);
    try {
      const now = await api.cloudChangeEmail(password, address);
      await useVault.getState().refresh();
      closeChangeEmail();
      useUi.getState().toast('success', t('account.email.done', { email: now }));
    } catch (thrown) {
      setError(changeEmailError(toAppError(thrown), t));
      setBusy(false);
    }
  };

  return (
    <Modal
      title={t('account.email.title')}
      icon={<AtSign size={17} />}
      busy={busy}
      onClose={closeChangeEmail}
      onSubmit={() => void submit()}
      footer={
        <>
          <button type="button" className="btn" disabled={busy} onClick={closeChangeEmail}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={busy || !acceptable}>
            {t('account.email.save')}
          </button>
        </>
      }
    >
      <p>{t('account.email.text', { email: current })}</p>
      <Field label={t('account.email.new')} error={address !== '' && same ? t('account.email.same') : undefined}>
        <input
          className="input"
          type="email"
          name="new-email"
          data-autofocus=""
          spellCheck={false}
          autoCapitalize="off"
          autoCorrect="off"
          autoComplete="email"
          placeholder="new@example.com"
          disabled={busy}
          value={email}
          onChange={(event) => setEmail(event.target.value)}
          onFocus={() => setTyping(true)}
          onBlur={() => setTyping(false)}
        />
      </Field>
      <EmailTypoHint email={email} typing={typing} onUse={setEmail} />
      <Field label={t('account.email.password')} hint={t('account.email.password.hint')}>
        <PasswordInput name="password" disabled={busy} value={password} onChange={(event) => setPassword(event.target.value)} />
      </Field>
      <p className="dim">{t('account.email.note')}</p>
      {error !== null && (
        <div className="notice error" data-testid="change-email-error">
          {error}
        </div>
      )}
    </Modal>
  );
}
