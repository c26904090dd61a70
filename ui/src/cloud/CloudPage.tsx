import { Check, Cloud, CloudOff, Laptop, RefreshCw, ShieldOff, TriangleAlert } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api, type Device, type SyncConflict } from '../api';
import { formatDate, formatRelativeTime, useT } from '../i18n';
import { ConfirmDialog, classNames, toastError } from '../kit';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { runCloudSync, useSync } from '../sync';
import { openChangeEmail, signOut, useChangeEmail } from './actions';
import { SignOutDialog } from './SignOutDialog';
import { SignInForm } from './SignInForm';
import { syncStatus } from './status';

const platformNames: Record<string, string> = {
  macos: 'macOS',
  windows: 'Windows',
  linux: 'Linux',
  ios: 'iOS',
  android: 'Android',
};

export function platformName(platform: string): string {
  return Object.hasOwn(platformNames, platform) ? platformNames[platform] : platform;
}

export function conflictText(conflict: SyncConflict, t: (key: string, params?: Record<string, unknown>) => string): string {
  if (conflict.item === 'settings') return t('cloud.conflict.settings');
  return t(`cloud.conflict.${conflict.resolution}`, { name: conflict.name, suffix: t('cloud.copy_suffix') });
}

export function CloudPage() {
  const t = useT();
  const available = useVault((s) => s.status?.cloud_available === true);
  const cloud = useVault((s) => s.snapshot.cloud);
  const needsAccount = useChangeEmail((s) => s.needsAccount);
  // The notice answers the one request that brought the user here.
  useEffect(() => () => useChangeEmail.setState({ needsAccount: false }), []);
  const body = () => {
    if (!available) return <p>{t('cloud.unavailable')}</p>;
    if (!cloud)
      return (
        <div className="cloud-sign-in">
          {needsAccount && (
            <div className="notice" data-testid="email-needs-account">
              {t('account.email.needs_account')}
            </div>
          )}
          <p>{t('cloud.intro')}</p>
          <SignInForm />
          <p className="dim">{t('cloud.local_ok')}</p>
        </div>
      );
    if (cloud.revoked)
      return (
        <div className="cloud-card bad" data-testid="revoked-card">
          <span className="cloud-badge">
            <CloudOff size={18} />
          </span>
          <div className="cloud-card-main">
            <h2>{t('cloud.revoked.title')}</h2>
            <p>{t('cloud.revoked.text')}</p>
            <p className="mono">{cloud.email}</p>
            <div className="cloud-card-actions">
              <button type="button" className="btn primary" onClick={() => void signOut()}>
                {t('cloud.revoked.again')}
              </button>
            </div>
          </div>
        </div>
      );
    return (
      <>
        <StatusCard email={cloud.email} />
        <Conflicts />
        <AccountSection />
        <DevicesSection />
        <h2 className="section-title">{t('cloud.synced.title')}</h2>
        <p className="dim">{t('cloud.synced.text')}</p>
      </>
    );
  };
  return (
    <section className="page cloud-page" data-testid="cloud-page">
      <header className="page-head">
        <h1>{t('cloud.title')}</h1>
        <div className="grow" />
      </header>
      <div className="page-body scroll">{body()}</div>
    </section>
  );
}

function StatusCard({ email }: { email: string }) {
  const t = useT();
  const status = syncStatus(true);
  const syncing = useSync((s) => s.state === 'syncing');
  const [confirming, setConfirming] = useState(false);
  const tone = status?.tone ?? 'warn';
  const badge =
    tone === 'busy' ? (
      <RefreshCw size={18} className="spin" />
    ) : tone === 'ok' ? (
      <Check size={18} />
    ) : tone === 'bad' ? (
      <TriangleAlert size={18} />
    ) : (
      <Cloud size={18} />
    );
  return (
    <div className={classNames('cloud-card', tone)} data-testid="status-card" data-tone={tone}>
      <span className="cloud-badge">{badge}</span>
      <div className="cloud-card-main">
        <h2 data-testid="status-text">{status?.text}</h2>
        {status?.detail && <p className="selectable">{status.detail}</p>}
        <p className="dim">{t('cloud.signed_in_as', { email })}</p>
        <div className="cloud-card-actions">
          <button type="button" className="btn" disabled={syncing} onClick={() => void runCloudSync()}>
            <RefreshCw size={14} />
            {t('cloud.sync_now')}
          </button>
          <button type="button" className="btn ghost" onClick={() => setConfirming(true)}>
            {t('cloud.sign_out')}
          </button>
        </div>
      </div>
      {confirming && <SignOutDialog onClose={() => setConfirming(false)} />}
    </div>
  );
}

function Conflicts() {
  const t = useT();
  const conflicts = useSync((s) => s.conflicts);
  if (conflicts.length === 0) return null;
  return (
    <>
      <div className="section-head">
        <h2 className="section-title">{t('cloud.conflicts')}</h2>
        <button type="button" className="btn ghost small" onClick={() => useSync.getState().dismissConflicts()}>
          {t('cloud.conflicts.dismiss')}
        </button>
      </div>
      <div className="table" data-testid="conflicts">
        {conflicts.map((conflict, index) => (
          <div className="table-row conflict-row" key={index}>
            <span className="chip">{t(`cloud.item.${conflict.item}`)}</span>
            <span>{conflictText(conflict, t)}</span>
          </div>
        ))}
      </div>
    </>
  );
}

export function AccountSection() {
  const t = useT();
  const email = useVault((s) => s.snapshot.cloud?.email ?? '');
  return (
    <>
      <h2 className="section-title">{t('cloud.account')}</h2>
      <div className="table">
        <div className="table-row account-row">
          <div className="grow">
            <div className="selectable" data-testid="account-email">
              {email}
            </div>
            <div className="dim">{t('account.email.hint')}</div>
          </div>
          <button type="button" className="btn small" onClick={openChangeEmail}>
            {t('account.email.change')}
          </button>
        </div>
      </div>
    </>
  );
}

export function DevicesSection() {
  const t = useT();
  const locale = useSettings((s) => s.locale);
  const lastSync = useVault((s) => s.snapshot.cloud?.last_sync_at ?? null);
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [revoking, setRevoking] = useState<Device | null>(null);
  const [reload, setReload] = useState(0);

  useEffect(() => {
    let gone = false;
    api
      .cloudDevices()
      .then((list) => {
        if (!gone) setDevices(Array.isArray(list) ? list : null);
      })
      .catch(() => {
        if (gone) return;
        setDevices(null);
        void useVault.getState().refresh();
      });
    return () => {
      gone = true;
    };
  }, [lastSync, reload]);

  const revoke = async (device: Device) => {
    setRevoking(null);
    try {
      await api.cloudRevokeDevice(device.id);
      useUi.getState().toast('success', t('cloud.devices.revoked'));
    } catch (thrown) {
      toastError(thrown);
    }
    setReload((n) => n + 1);
  };

  return (
    <>
      <h2 className="section-title">{t('cloud.devices')}</h2>
      {devices === null ? (
        <p className="dim" data-testid="devices-unavailable">
          {t('cloud.devices.unavailable')}
        </p>
      ) : (
        <div className="table" data-testid="devices">
          {devices.map((device) => (
            <div className="table-row device-row" key={device.id} data-current={device.current ? '' : undefined}>
              <Laptop size={16} className={classNames('device-icon', device.current && 'current')} />
              <div className="grow">
                <div className="device-name">
                  {device.name}
                  {device.current && <span className="chip accent">{t('cloud.devices.this')}</span>}
                </div>
                <div className="dim">
                  {platformName(device.platform)}
                  {' · '}
                  {t('cloud.devices.added', { date: formatDate(device.created_at * 1000, locale) })}
                  {' · '}
                  {t('cloud.devices.seen', { date: formatRelativeTime(device.last_seen_at * 1000, locale) })}
                </div>
                {device.maybe_left_over === true && (
                  <div className="dim" data-testid="device-left-over">
                    {t('cloud.devices.left_over')}
                  </div>
                )}
              </div>
              {!device.current && (
                <button type="button" className="btn danger small" onClick={() => setRevoking(device)}>
                  <ShieldOff size={14} />
                  {t('cloud.devices.revoke')}
                </button>
              )}
            </div>
          ))}
        </div>
      )}
      {revoking && (
        <ConfirmDialog
          danger
          title={t('cloud.devices.revoke.title', { name: revoking.name })}
          text={t('cloud.devices.revoke.text')}
          confirmLabel={t('cloud.devices.revoke')}
          onClose={() => setRevoking(null)}
          onConfirm={() => void revoke(revoking)}
        />
      )}
    </>
  );
}
