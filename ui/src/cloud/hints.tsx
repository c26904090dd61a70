// The master-password strength bar and the e-mail typo hint of the forms.
import { useT } from '../i18n';
import { suggestEmailFix } from './email';
import { passwordStrength } from './strength';

export function StrengthMeter({ password }: { password: string }) {
  const t = useT();
  const level = passwordStrength(password);
  return (
    <div className="strength" data-level={level} aria-live="polite" data-testid="strength">
      <div className="strength-track">
        <div className="strength-fill" style={{ width: `${level * 25}%` }} />
      </div>
      <span className="strength-label">{level === 0 ? '' : t(`strength.${level}`)}</span>
    </div>
  );
}

export function EmailTypoHint({ email, typing, onUse }: { email: string; typing: boolean; onUse(address: string): void }) {
  const t = useT();
  const fix = typing ? null : suggestEmailFix(email);
  return (
    <div className="email-typo" aria-live="polite">
      {fix && (
        <>
          {t('email.typo')}{' '}
          <button type="button" className="link-button" onClick={() => onUse(fix)}>
            {fix}
          </button>
          ?
        </>
      )}
    </div>
  );
}
