import { useEffect, useState } from 'react';
import { api, type DiskEncryption } from '../api';
import { useT } from '../i18n';
import { classNames } from '../kit';
import { securityItems } from './sample';

const chipClass: Record<DiskEncryption, string | undefined> = { on: 'ok', off: 'danger', unknown: undefined };

// Asked afresh each time the section is shown; a failure counts as unknown.
function useDiskEncryption(): DiskEncryption | null {
  const [state, setState] = useState<DiskEncryption | null>(null);
  useEffect(() => {
    let live = true;
    api.diskEncryption().then(
      (value) => live && setState(value === 'on' || value === 'off' ? value : 'unknown'),
      () => live && setState('unknown'),
    );
    return () => {
      live = false;
    };
  }, []);
  return state;
}

export function SecuritySection() {
  const t = useT();
  const disk = useDiskEncryption();
  return (
    <>
      <h2 className="section-title">{t('settings.security')}</h2>
      <p className="section-hint">{t('sec.intro')}</p>
      <div className="table sec-list">
        {securityItems.map(({ id, icon: Icon, title, text, warn }) => {
          const isDisk = id === 'disk';
          const warned = warn || (isDisk && disk === 'off');
          return (
            <div key={id} className={classNames('security-item', warned && 'warn')} data-item={id}>
              <div className="security-icon">
                <Icon size={16} />
              </div>
              <div>
                <div className="security-name">
                  {t(title)}
                  {isDisk && disk !== null && (
                    <span className={classNames('chip', chipClass[disk])}>{t(`sec.disk.chip.${disk}`)}</span>
                  )}
                </div>
                <div className="security-text">{isDisk ? (disk === null ? '…' : t(`sec.disk.${disk}`)) : t(text)}</div>
              </div>
            </div>
          );
        })}
      </div>
    </>
  );
}
