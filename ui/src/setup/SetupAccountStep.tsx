import { ChevronRight } from 'lucide-react';
import { useT } from '../i18n';
import { useVault } from '../stores/vault';
import { SignInForm } from '../cloud';

export function SetupAccountStep({ onDone, last }: { onDone(): void; last: boolean }) {
  const t = useT();
  const cloud = useVault((s) => s.snapshot.cloud);
  if (cloud) {
    const email = typeof cloud.email === 'string' ? cloud.email : '';
    return (
      <div className="setup-sign">
        <p>{t('setup.signed_in', { email })}</p>
        <button type="button" className="btn primary setup-finish" onClick={onDone}>
          {t(last ? 'setup.done' : 'setup.next')}
          <ChevronRight size={15} />
        </button>
      </div>
    );
  }
  return (
    <div className="setup-sign">
      <SignInForm />
      <button type="button" className="btn ghost" onClick={onDone}>
        {t('welcome.skip')}
        <ChevronRight size={15} />
      </button>
      <p className="dim">{t('welcome.skip.hint')}</p>
    </div>
  );
}
