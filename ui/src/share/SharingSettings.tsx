import { useCallback, useEffect, useState } from 'react';
import { useT } from '../i18n';
import { Switch } from '../kit';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { hasWebRtc, probeDirect } from './direct';
import { stopSharing, useShares } from './host';
import { closeGuest } from './join';

type Check = 'checking' | 'ok' | 'blocked';

// Switching sharing off ends every share of this window and leaves every room it joined.
export function setSharing(on: boolean): void {
  useSettings.getState().set({ sharing: on });
  if (on) return;
  for (const tabId of Object.keys(useShares.getState().shares)) stopSharing(tabId);
  for (const g of useUi.getState().guests) closeGuest(g.id);
}

export function SharingSettings() {
  const t = useT();
  const on = useSettings((s) => s.sharing);
  const [check, setCheck] = useState<Check>('checking');
  const run = useCallback(() => {
    setCheck('checking');
    void probeDirect().then((ok) => setCheck(ok ? 'ok' : 'blocked'));
  }, []);
  useEffect(() => {
    if (on) run();
  }, [on, run]);
  useEffect(() => {
    if (!on || check !== 'blocked') return;
    window.addEventListener('focus', run);
    return () => window.removeEventListener('focus', run);
  }, [on, check, run]);
  const hint = check === 'blocked' && !hasWebRtc() ? 'settings.direct.hint.no_webrtc' : `settings.direct.hint.${check}`;
  return (
    <>
      <h2 className="section-title" id="settings-sharing">
        {t('settings.sharing')}
      </h2>
      <div className="table" data-testid="settings-sharing">
        <div className="setting">
          <div className="setting-text">
            <div className="name">{t('settings.sharing.enable')}</div>
            <div className="hint">{t('settings.sharing.hint')}</div>
          </div>
          <div className="control">
            <Switch on={on} label={t('settings.sharing.enable')} onChange={setSharing} />
          </div>
        </div>
        {on && (
          <div className="setting">
            <div className="setting-text">
              <div className="name">
                {t('settings.direct')}{' '}
                <span className={check === 'ok' ? 'chip ok' : check === 'blocked' ? 'chip danger' : 'chip'}>
                  {t(`settings.direct.${check}`)}
                </span>
              </div>
              <div className="hint">{t(hint)}</div>
            </div>
            {check === 'blocked' && (
              <div className="control">
                <button type="button" className="btn small" onClick={run}>
                  {t('settings.direct.recheck')}
                </button>
              </div>
            )}
          </div>
        )}
      </div>
    </>
  );
}
