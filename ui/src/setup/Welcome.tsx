import { Cable, ChevronRight, KeyRound, Lock, ShieldCheck } from 'lucide-react';
import { useT } from '../i18n';
import { useSettings } from '../stores/settings';
import { KelvoMark } from './Intro';
import { SignInForm } from '../cloud';

const facts = [
  { icon: Lock, id: 'e2e' },
  { icon: KeyRound, id: 'password' },
  { icon: ShieldCheck, id: 'local' },
  { icon: Cable, id: 'direct' },
];

export function SecurityFacts() {
  const t = useT();
  return (
    <section className="security-facts">
      <h2>{t('security.title')}</h2>
      {facts.map(({ icon: Icon, id }) => (
        <div key={id} className="security-fact">
          <div className="security-icon">
            <Icon size={16} />
          </div>
          <div>
            <div className="security-name">{t(`security.${id}.title`)}</div>
            <div className="security-text">{t(`security.${id}.text`)}</div>
          </div>
        </div>
      ))}
      <p className="dim">{t('security.more')}</p>
    </section>
  );
}

export function Welcome() {
  const t = useT();
  return (
    <div className="welcome" data-testid="welcome">
      <div className="welcome-glow" />
      <div className="welcome-layout scroll">
        <div className="welcome-box">
          <KelvoMark size={56} flat />
          <h1>{t('welcome.title')}</h1>
          <p>{t('welcome.text')}</p>
          <SignInForm autoFocus />
          <button type="button" className="btn ghost" onClick={() => useSettings.getState().set({ welcomed: true })}>
            {t('welcome.skip')}
            <ChevronRight size={15} />
          </button>
          <p className="dim">{t('welcome.skip.hint')}</p>
        </div>
        <SecurityFacts />
      </div>
    </div>
  );
}
