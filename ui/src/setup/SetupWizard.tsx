import { ArrowLeft, ChevronRight } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { api, type ImportSource } from '../api';
import { useT } from '../i18n';
import { classNames } from '../kit';
import { useSettings } from '../stores/settings';
import { useVault } from '../stores/vault';
import { Intro } from './Intro';
import { SetupAccountStep } from './SetupAccountStep';
import { SetupImportStep } from './SetupImportStep';
import { SetupLookStep } from './SetupLookStep';
import { countingSources, setupSteps } from './steps';

const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';

function wantsIntro(): boolean {
  return !(typeof window.matchMedia === 'function' && window.matchMedia(REDUCED_MOTION).matches);
}

// Only finishing (or skipping) is written: leaving half-way starts over next time.
export function finishSetup(): void {
  useSettings.getState().set({ setupDone: true, welcomed: true });
}

function useImportSources(): ImportSource[] {
  const [sources, setSources] = useState<ImportSource[]>([]);
  useEffect(() => {
    let live = true;
    api.importScan().then(
      (scanned) => live && setSources(countingSources(scanned)),
      () => live && setSources([]),
    );
    return () => {
      live = false;
    };
  }, []);
  return sources;
}

export function SetupWizard() {
  const t = useT();
  const [intro, setIntro] = useState(wantsIntro);
  const [index, setIndex] = useState(0);
  const [reachedImport, setReachedImport] = useState(false);
  const sources = useImportSources();
  const cloudAvailable = useVault((s) => s.status?.cloud_available === true);
  const vaultHosts = useVault((s) => s.snapshot.hosts.length);
  const endIntro = useCallback(() => setIntro(false), []);

  const steps = setupSteps({ cloudAvailable, reachedImport, sources, vaultHosts });
  const at = Math.min(index, steps.length - 1);
  const step = steps[at];
  const last = at === steps.length - 1;

  if (intro) return <Intro onDone={endIntro} />;

  const goOn = () => {
    if (last) {
      finishSetup();
      return;
    }
    if (steps[at + 1] === 'import') setReachedImport(true);
    setIndex(at + 1);
  };

  return (
    <div className="welcome setup" data-testid="setup-wizard" data-step={step}>
      <div className="welcome-glow" />
      <div className="setup-card">
        <div className="setup-steps">
          {steps.map((id, i) => (
            <span key={id} className={classNames('setup-step', i === at && 'on', i < at && 'done')} data-step={id} />
          ))}
        </div>
        <div className="setup-body" key={step}>
          {step === 'look' && <SetupLookStep />}
          {step === 'account' && <SetupAccountStep onDone={goOn} last={last} />}
          {step === 'import' && <SetupImportStep sources={sources} />}
        </div>
        <div className="setup-nav">
          {at === 0 ? (
            <button type="button" className="btn ghost" onClick={finishSetup}>
              {t('setup.skip')}
            </button>
          ) : (
            <button type="button" className="btn ghost" onClick={() => setIndex(at - 1)}>
              <ArrowLeft size={15} />
              {t('setup.back')}
            </button>
          )}
          <div className="grow" />
          {step === 'import' && vaultHosts === 0 ? (
            <button type="button" className="btn" onClick={finishSetup}>
              {t('setup.import.skip')}
            </button>
          ) : (
            step !== 'account' && (
              <button type="button" className="btn primary" onClick={goOn}>
                {t(last ? 'setup.done' : 'setup.next')}
                <ChevronRight size={15} />
              </button>
            )
          )}
        </div>
      </div>
    </div>
  );
}
