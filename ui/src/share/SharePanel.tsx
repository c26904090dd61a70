// The share button among the active tab's tools and its panel: inviting by
// link, the participants, and who holds the keyboard.
import { Check, Copy, Keyboard, KeyRound, Link2, Loader2, LogIn, Settings, Share2, X } from 'lucide-react';
import { useRef, useState } from 'react';
import { clipboardWriteText } from '../shell';
import { useT } from '../i18n';
import { classNames, toastError, useFlash, usePopoverDismiss } from '../kit';
import { useSettings } from '../stores/settings';
import { useUi, type TabState } from '../stores/ui';
import { useVault } from '../stores/vault';
import { sessionOf } from '../terminal';
import {
  denyKeyboard,
  giveKeyboard,
  startSharing,
  stopSharing,
  takeKeyboardBack,
  toneOf,
  useShares,
  type ShareState,
  type SharedGuest,
} from './host';

export const COPIED_MS = 1800;
export const SETTINGS_SCROLL_MS = 60;

export const namedGuests = (share: ShareState | undefined): SharedGuest[] => share?.guests.filter((g) => g.name !== '') ?? [];

export const initialOf = (text: string, none: string): string => [...text][0]?.toUpperCase() ?? none;

function openSharingSettings(): void {
  useUi.getState().goHome('settings');
  setTimeout(() => document.getElementById('settings-sharing')?.scrollIntoView({ block: 'start' }), SETTINGS_SCROLL_MS);
}

// Three steps: you, a link with its key on the way, the guest's window.
export function ShareDemo() {
  const t = useT();
  return (
    <div className="sd-demo" aria-hidden="true">
      <div className="sd-row">
        <div className="sd-you">
          <span className="avatar">{initialOf(t('share.demo.you'), '?')}</span>
          <span>{t('share.demo.you')}</span>
        </div>
        <div className="sd-link">
          <span className="sd-key">
            <KeyRound size={11} />
          </span>
          <span>{t('share.demo.link')}</span>
        </div>
        <div className="sd-guest">
          <span className="sd-screen" />
          <span>{t('share.demo.guest')}</span>
        </div>
      </div>
      <ol className="sd-steps">
        <li>{t('share.demo.step1')}</li>
        <li>{t('share.demo.step2')}</li>
        <li>{t('share.demo.step3')}</li>
      </ol>
    </div>
  );
}

// The icon beside a shared tab's title.
export function ShareMark({ tabId }: { tabId: string }) {
  const t = useT();
  const share = useShares((s) => s.shares[tabId]);
  if (!share) return null;
  const label = t('share.guests', { n: namedGuests(share).length });
  return (
    <span className="share-mark" title={label} aria-label={label} data-testid="share-mark">
      <Share2 size={12} />
    </span>
  );
}

function GuestRow({ tabId, guest, control }: { tabId: string; guest: SharedGuest; control: number }) {
  const t = useT();
  const named = guest.name !== '';
  return (
    <div className="share-person" data-testid="share-guest">
      <span className="avatar guest" style={{ background: toneOf(guest.id), color: '#0b0d10' }}>
        {named ? initialOf(guest.name, '…') : '…'}
      </span>
      <span className={classNames('share-name', !named && 'dim')}>{named ? guest.name : t('share.other_version')}</span>
      {named && <span className="chip">{t(guest.direct ? 'share.direct' : 'share.relayed')}</span>}
      {control === guest.id && (
        <span className="chip accent" title={t('share.at_keyboard')}>
          <Keyboard size={12} />
        </span>
      )}
      {guest.asking && (
        <>
          <button
            type="button"
            className="btn small primary"
            title={t('share.asks.hint')}
            onClick={() => giveKeyboard(tabId, guest.id)}
          >
            {t('share.allow')}
          </button>
          <button
            type="button"
            className="btn ghost icon small"
            title={t('share.deny')}
            aria-label={t('share.deny')}
            onClick={() => denyKeyboard(tabId, guest.id)}
          >
            <X size={13} />
          </button>
        </>
      )}
    </div>
  );
}

function SharedBody({ share }: { share: ShareState }) {
  const t = useT();
  const email = useVault((s) => s.snapshot.cloud?.email ?? '');
  // A guest that never said a readable hello (a wrong or cut link key) is
  // nobody the host can name or let in: it is left out. One of another
  // version is listed, so the host learns why it cannot follow.
  const listed = share.guests.filter((g) => g.name !== '' || g.otherVersion);
  return (
    <div className="share-body">
      <div className="share-label">{t('share.people')}</div>
      <div className="share-person" data-testid="share-host">
        <span className="avatar">{initialOf(email, '?')}</span>
        <span className="share-name">{email}</span>
        <span className="chip">{t('share.you')}</span>
        {share.control === 0 ? (
          <span className="chip accent" title={t('share.at_keyboard')}>
            <Keyboard size={12} />
          </span>
        ) : (
          <button type="button" className="btn small" onClick={() => takeKeyboardBack(share.tabId)}>
            {t('share.take')}
          </button>
        )}
      </div>
      {listed.map((g) => (
        <GuestRow key={g.id} tabId={share.tabId} guest={g} control={share.control} />
      ))}
      {listed.length === 0 && <p className="share-hint">{t(share.link !== null ? 'share.nobody' : 'share.starting')}</p>}
    </div>
  );
}

function InviteBody({ tab, close }: { tab: TabState; close(): void }) {
  const t = useT();
  const cloud = useVault((s) => s.snapshot.cloud);
  const sharing = useSettings((s) => s.sharing);
  const [starting, setStarting] = useState(false);
  const start = async () => {
    setStarting(true);
    const failure = await startSharing(tab.id, sessionOf(tab.id));
    setStarting(false);
    if (failure) toastError(failure);
  };
  let action;
  if (!cloud || cloud.revoked) {
    action = (
      <>
        <p className="notice">{t('share.sign_in')}</p>
        <button
          type="button"
          className="btn primary"
          onClick={() => {
            close();
            useSettings.getState().set({ welcomed: false });
            useUi.getState().goHome();
          }}
        >
          <LogIn size={14} /> {t('cloud.sign_in')}
        </button>
      </>
    );
  } else if (!sharing) {
    action = (
      <>
        <p className="notice">{t('share.disabled')}</p>
        <button
          type="button"
          className="btn"
          onClick={() => {
            close();
            openSharingSettings();
          }}
        >
          <Settings size={14} /> {t('share.open_settings')}
        </button>
      </>
    );
  } else if (tab.status !== 'connected') {
    action = <p className="notice">{t('share.offline')}</p>;
  } else {
    action = (
      <>
        <p className="notice keep">{t('share.warn')}</p>
        <p className="share-hint">{t('share.e2e')}</p>
        <button type="button" className="btn primary" data-testid="share-start" disabled={starting} onClick={() => void start()}>
          {starting ? <Loader2 size={14} className="spin" /> : <Link2 size={14} />}{' '}
          {t(starting ? 'share.starting' : 'share.start')}
        </button>
      </>
    );
  }
  return (
    <div className="share-body">
      <ShareDemo />
      <p className="share-intro">{t('share.intro')}</p>
      {action}
    </div>
  );
}

function CopyLink({ link }: { link: string }) {
  const t = useT();
  const [copied, flashCopied] = useFlash(COPIED_MS);
  const copy = async () => {
    try {
      await clipboardWriteText(link);
      flashCopied();
    } catch (error) {
      toastError(error);
    }
  };
  return (
    <button type="button" className="btn small" data-testid="share-copy" data-link={link} onClick={() => void copy()}>
      {copied ? <Check size={13} /> : <Copy size={13} />} {t(copied ? 'share.copied' : 'share.copy')}
    </button>
  );
}

export function SharePanel({ tab }: { tab: TabState }) {
  const t = useT();
  const share = useShares((s) => s.shares[tab.id]);
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLSpanElement>(null);
  usePopoverDismiss(open, anchor, () => setOpen(false));
  const count = namedGuests(share).length;
  const title = share ? t('share.guests', { n: count }) : t('share.title');
  const stop = () => {
    stopSharing(tab.id);
    useUi.getState().toast('info', t('share.stopped'));
  };
  return (
    <span className="share" ref={anchor}>
      <button
        type="button"
        className={classNames('btn ghost icon small', (open || share) && 'on')}
        title={title}
        aria-label={title}
        aria-expanded={open}
        data-testid="share-button"
        onClick={() => setOpen(!open)}
      >
        <Share2 size={15} />
        {count > 0 && <span className="share-count">{count}</span>}
      </button>
      {open && (
        <div className="share-panel" role="dialog" aria-label={t('share.title')} data-testid="share-panel">
          <div className="share-head">
            <Share2 size={15} />
            <b>{t('share.title')}</b>
            <span className="spacer" />
            {share?.link && (
              <>
                <CopyLink link={share.link} />
                <button type="button" className="btn small danger" data-testid="share-stop" onClick={stop}>
                  {t('share.stop')}
                </button>
              </>
            )}
          </div>
          {share ? <SharedBody share={share} /> : <InviteBody tab={tab} close={() => setOpen(false)} />}
        </div>
      )}
    </span>
  );
}
