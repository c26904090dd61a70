import { Cloud, CloudOff, LogIn, LogOut, RefreshCw, TriangleAlert, UserRound } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { classNames } from '../kit';
import { useSettings } from '../stores/settings';
import { useUi } from '../stores/ui';
import { useVault } from '../stores/vault';
import { SignOutDialog } from './SignOutDialog';
import { syncStatus, type StatusTone } from './status';

const labels: Record<StatusTone, string> = { ok: 'sync.on', busy: 'sync.busy', bad: 'sync.stopped', warn: 'sync.waiting' };

export function ToneIcon({ tone, size }: { tone: StatusTone; size: number }) {
  if (tone === 'busy') return <RefreshCw size={size} className="spin" />;
  if (tone === 'bad') return <TriangleAlert size={size} />;
  return <Cloud size={size} />;
}

export function AccountMenu() {
  const t = useT();
  const available = useVault((s) => s.status?.cloud_available === true);
  const cloud = useVault((s) => s.snapshot.cloud);
  const welcomed = useSettings((s) => s.welcomed);
  const status = syncStatus();
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') setOpen(false);
    };
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  if (!available) return null;
  if (!cloud) {
    if (!welcomed) return null;
    return (
      <div className="account">
        <button
          type="button"
          className="account-pill off"
          title={t('sync.off.hint')}
          data-testid="account-pill"
          onClick={() => {
            useSettings.getState().set({ welcomed: false });
            useUi.getState().goHome();
          }}
        >
          <CloudOff size={14} />
          <span className="account-label">{t('sync.off')}</span>
          <span className="chip accent">
            <LogIn size={12} />
            {t('cloud.sign_in')}
          </span>
        </button>
      </div>
    );
  }

  const tone: StatusTone = status?.tone ?? 'warn';
  const tooltip = [cloud.email, status?.text, status?.detail].filter((part) => part).join(' · ');
  const initial = [...cloud.email][0]?.toUpperCase() ?? '';
  const goCloud = () => {
    setOpen(false);
    useUi.getState().goHome('cloud');
  };

  return (
    <div className="account" ref={root}>
      <button
        type="button"
        className={classNames('account-pill', tone, open && 'open')}
        title={tooltip}
        data-testid="account-pill"
        data-tone={tone}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <ToneIcon tone={tone} size={14} />
        <span className="account-label">{t(labels[tone])}</span>
        <span className="avatar">{initial}</span>
      </button>
      {open && (
        <div className="menu account-menu" role="menu" data-testid="account-menu">
          <div className="account-head">
            <span className="avatar large">{initial}</span>
            <div className="account-head-main">
              <div className="selectable account-email">{cloud.email}</div>
              {status && <div className={classNames('account-status', tone)}>{status.text}</div>}
              {status?.detail && <div className="dim account-detail">{status.detail}</div>}
            </div>
          </div>
          {cloud.revoked && (
            <button type="button" className="item" role="menuitem" onClick={goCloud}>
              <LogIn size={14} />
              {t('cloud.revoked.again')}
            </button>
          )}
          <button type="button" className="item" role="menuitem" onClick={goCloud}>
            <UserRound size={14} />
            {t('account.devices')}
          </button>
          <div className="menu-separator" />
          <button
            type="button"
            className="item"
            role="menuitem"
            onClick={() => {
              setOpen(false);
              setConfirming(true);
            }}
          >
            <LogOut size={14} />
            {t('cloud.sign_out')}
          </button>
        </div>
      )}
      {confirming && <SignOutDialog onClose={() => setConfirming(false)} />}
    </div>
  );
}
